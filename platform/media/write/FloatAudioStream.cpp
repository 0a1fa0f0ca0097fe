#include "platform/media/write/FloatAudioStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/write/SndfileHandles.h"

namespace quindle::platform::media {

struct FloatAudioStream::Impl {
  sndfile::FilePtr file;
  int fd = -1;  // owned by `file`; kept for the final fsync
  std::vector<float> interleaved;
};

std::unique_ptr<FloatAudioStream> FloatAudioStream::create(const std::filesystem::path& path, PcmFormat format) {
  const auto fail = [&](const std::string& why) {
    return MediaError("Cannot write audio file \"" + path.string() + "\": " + why);
  };
  const int container = sndfile::containerFor(path);
  if (container == 0) throw fail("only .wav and .caf files can be written");
  if (!format.isValid() || format.sampleRate != std::floor(format.sampleRate) || format.sampleRate > 0x7FFFFFFF ||
      format.channelCount > 1024) {
    throw fail("the sample rate must be a whole number of Hz and the channel count positive");
  }

  SF_INFO info{};
  info.samplerate = static_cast<int>(format.sampleRate);
  info.channels = static_cast<int>(format.channelCount);
  info.format = container | SF_FORMAT_FLOAT;
  sndfile::NewFile made = sndfile::createExclusive(path, info);
  if (!made.file) throw fail(made.error);
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(made.file);
  impl->fd = made.fd;
  return std::unique_ptr<FloatAudioStream>(new FloatAudioStream(path, format, std::move(impl)));
}

FloatAudioStream::FloatAudioStream(std::filesystem::path path, PcmFormat format, std::unique_ptr<Impl> impl)
    : path_(std::move(path)), format_(format), impl_(std::move(impl)) {}

FloatAudioStream::~FloatAudioStream() = default;

void FloatAudioStream::append(const PcmBuffer& buffer) {
  if (!(buffer.format() == format_)) {
    throw MediaError("Cannot write audio file \"" + path_.string() + "\": the buffer's format differs from the file's");
  }
  const std::uint32_t frames = buffer.frameLength();
  if (format_.channelCount == 1) {
    write(buffer.channel(0).data(), frames);
    return;
  }
  const std::uint32_t channels = format_.channelCount;
  impl_->interleaved.resize(std::size_t{frames} * channels);
  for (std::uint32_t c = 0; c < channels; ++c) {
    const auto samples = buffer.frames(c);
    for (std::uint32_t f = 0; f < frames; ++f) impl_->interleaved[std::size_t{f} * channels + c] = samples[f];
  }
  write(impl_->interleaved.data(), frames);
}

void FloatAudioStream::append(std::span<const float> mono) {
  if (format_.channelCount != 1) {
    throw MediaError("Cannot write audio file \"" + path_.string() + "\": the file is not mono");
  }
  write(mono.data(), static_cast<std::int64_t>(mono.size()));
}

void FloatAudioStream::write(const float* interleaved, std::int64_t frames) {
  if (!impl_->file) throw MediaError("Cannot write audio file \"" + path_.string() + "\": the file is closed");
  if (frames == 0) return;
  const sf_count_t written = sf_writef_float(impl_->file.get(), interleaved, frames);
  const int error = sf_error(impl_->file.get());
  const std::string why = error != 0 ? sf_strerror(impl_->file.get()) : "the disk took only part of the samples";
  frames_ += std::max<sf_count_t>(written, 0);
  sf_command(impl_->file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
  if (written != frames) throw MediaError("Cannot write audio file \"" + path_.string() + "\": " + why);
}

void FloatAudioStream::finish() {
  if (!impl_->file) return;
  sf_command(impl_->file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
  const bool synced = ::fsync(impl_->fd) == 0;
  const int syncError = errno;
  impl_->file.reset();
  if (!synced) throw MediaError("Cannot write audio file \"" + path_.string() + "\": " + std::strerror(syncError));
}

}  // namespace quindle::platform::media
