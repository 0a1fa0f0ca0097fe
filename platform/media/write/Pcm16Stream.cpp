#include "platform/media/write/Pcm16Stream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "platform/media/write/SndfileHandles.h"

namespace quindle::platform::media {

struct Pcm16Stream::Impl {
  sndfile::FilePtr file;
  int channels = 1;
  sf_count_t frames = 0;  // whole frames in the file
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
                                                 std::string* error, std::error_code* code) {
  auto fail = [&](std::string why) -> std::unique_ptr<Pcm16Stream> {
    if (error) *error = path.string() + ": " + why;
    return nullptr;
  };
  const int container = sndfile::containerFor(path);
  if (container == 0) return fail("unknown audio file extension '" + path.extension().string() + "'");
  if (sampleRate <= 0 || channelCount <= 0) return fail("sample rate and channel count must be positive");

  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channelCount;
  info.format = container | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  sndfile::NewFile made = sndfile::createExclusive(path, info);
  if (!made.file) {
    if (code != nullptr && made.errorNumber != 0) *code = std::error_code(made.errorNumber, std::generic_category());
    return fail(made.error);
  }
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(made.file);
  impl->channels = channelCount;
  return std::unique_ptr<Pcm16Stream>(new Pcm16Stream(path, std::move(impl)));
}

Pcm16Stream::Pcm16Stream(std::filesystem::path path, std::unique_ptr<Impl> impl)
    : path_(std::move(path)), impl_(std::move(impl)) {}

Pcm16Stream::~Pcm16Stream() { close(); }

bool Pcm16Stream::append(std::span<const float> samples) {
  if (!impl_->file) return false;
  if (samples.size() % static_cast<std::size_t>(impl_->channels) != 0) return false;
  std::error_code error;
  return appendSome(samples, error) == samples.size();
}

std::size_t Pcm16Stream::appendSome(std::span<const float> samples, std::error_code& error) {
  error.clear();
  if (!impl_->file) {
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return 0;
  }
  const auto channels = static_cast<std::size_t>(impl_->channels);
  samples = samples.first(samples.size() - samples.size() % channels);
  if (samples.empty()) return 0;
  impl_->scratch.resize(samples.size());
  std::transform(samples.begin(), samples.end(), impl_->scratch.begin(), pcm16FromFloat);
  const auto count = static_cast<sf_count_t>(samples.size() / channels);
  errno = 0;
  const sf_count_t frames = sf_writef_short(impl_->file.get(), impl_->scratch.data(), count);
  const int reason = errno;
  const sf_count_t done = std::max<sf_count_t>(frames, 0);
  impl_->frames += done;
  if (done < count) {
    error = std::error_code(reason != 0 ? reason : EIO, std::generic_category());
    // A short write can end inside a frame (a byte of a sample): the file is cut back to its last whole
    // frame, where the next write starts, or a reader would meet half a sample at its end and every later
    // sample would be read shifted by a byte.
    sf_count_t whole = impl_->frames;
    (void)sf_command(impl_->file.get(), SFC_FILE_TRUNCATE, &whole, sizeof whole);
  }
  // The header counts only the frames that reached the file, so what was written before a full disk
  // stays readable.
  sf_command(impl_->file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
  return static_cast<std::size_t>(done) * channels;
}

void Pcm16Stream::close() { impl_->file.reset(); }

}  // namespace quindle::platform::media
