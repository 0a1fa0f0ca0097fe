// Writes a growing recording to a CAF or WAV file as 32-bit float samples, piece by piece. After every
// piece the header is brought up to date, so a file cut off by a crash, a kill or a full disk reads back
// whole up to the last piece written.
//
// Not thread-safe: one thread writes a stream at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/media/PcmBuffer.h"

namespace quindle::platform::media {

class FloatAudioStream {
 public:
  // Creates the file; it must not exist yet (two streams never share a file). The container follows the
  // extension (".caf" or ".wav", any case); the rate must be a whole number of Hz. Throws MediaError
  // naming the file and the reason when it cannot be made.
  [[nodiscard]] static std::unique_ptr<FloatAudioStream> create(const std::filesystem::path& path, PcmFormat format);
  ~FloatAudioStream();
  FloatAudioStream(const FloatAudioStream&) = delete;
  FloatAudioStream& operator=(const FloatAudioStream&) = delete;

  // Appends the first frameLength() frames of a buffer in the stream's format. Throws MediaError when
  // the format differs or the frames could not all be written (the header then still counts only the
  // frames that were).
  void append(const PcmBuffer& buffer);
  // The same for one channel's samples of a mono stream.
  void append(std::span<const float> mono);

  // Completes the header, flushes the file to the disk and closes it. Throws MediaError when the file
  // could not be completed. The destructor closes without reporting.
  void finish();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const PcmFormat& format() const { return format_; }
  // Frames written so far.
  [[nodiscard]] std::int64_t frames() const { return frames_; }

 private:
  struct Impl;
  FloatAudioStream(std::filesystem::path path, PcmFormat format, std::unique_ptr<Impl> impl);
  void write(const float* interleaved, std::int64_t frames);

  std::filesystem::path path_;
  PcmFormat format_;
  std::int64_t frames_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quindle::platform::media
