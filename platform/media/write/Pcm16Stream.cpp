#include "platform/media/write/Pcm16Stream.h"

#include <algorithm>
#include <cmath>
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
  const int container = sndfile::containerFor(path);
  if (container == 0) return fail("unknown audio file extension '" + path.extension().string() + "'");
  if (sampleRate <= 0 || channelCount <= 0) return fail("sample rate and channel count must be positive");

  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channelCount;
  info.format = container | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  sndfile::NewFile made = sndfile::createExclusive(path, info);
  if (!made.file) return fail(made.error);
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
