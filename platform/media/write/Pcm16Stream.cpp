#include "platform/media/write/Pcm16Stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/media/write/SndfileHandles.h"

namespace quindle::platform::media {

struct Pcm16Stream::Impl {
  sndfile::FilePtr file;
  int channels = 1;
  std::vector<short> scratch;
};

short pcm16FromFloat(float sample) {
  if (std::isnan(sample)) return 0;
  // Scaled by 32768 (not 32767) so that reading back divides by the same factor and every value in
  // -1…1 returns within half a step; +1.0 itself clips to the largest code.
  const float scaled = std::nearbyint(sample * 32768.0f);
  return static_cast<short>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::unique_ptr<Pcm16Stream> Pcm16Stream::create(const std::filesystem::path& path, int sampleRate, int channelCount,
                                                 std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<Pcm16Stream> {
    if (error) *error = path.string() + ": " + why;
    return nullptr;
  };
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  int container = 0;
  if (extension == ".caf") container = SF_FORMAT_CAF;
  if (extension == ".wav") container = SF_FORMAT_WAV;
  if (container == 0) return fail("unknown audio file extension '" + path.extension().string() + "'");
  if (sampleRate <= 0 || channelCount <= 0) return fail("sample rate and channel count must be positive");

  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channelCount;
  info.format = container | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  sndfile::FilePtr file(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
  if (!file) {
    const std::string why = sf_strerror(nullptr);
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return fail(why);
  }
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(file);
  impl->channels = channelCount;
  // A file that already holds its header reads back as empty even if nothing more is ever written.
  sf_command(impl->file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
  return std::unique_ptr<Pcm16Stream>(new Pcm16Stream(path, std::move(impl)));
}

Pcm16Stream::Pcm16Stream(std::filesystem::path path, std::unique_ptr<Impl> impl)
    : path_(std::move(path)), impl_(std::move(impl)) {}

Pcm16Stream::~Pcm16Stream() { close(); }

bool Pcm16Stream::append(std::span<const float> samples) {
  if (!impl_->file) return false;
  if (samples.empty()) return true;
  if (samples.size() % static_cast<std::size_t>(impl_->channels) != 0) return false;
  impl_->scratch.resize(samples.size());
  std::transform(samples.begin(), samples.end(), impl_->scratch.begin(), pcm16FromFloat);
  const auto count = static_cast<sf_count_t>(samples.size());
  const sf_count_t written = sf_write_short(impl_->file.get(), impl_->scratch.data(), count);
  sf_command(impl_->file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
  return written == count;
}

void Pcm16Stream::close() { impl_->file.reset(); }

}  // namespace quindle::platform::media
