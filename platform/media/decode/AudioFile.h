// An audio or video file opened for reading its (best) audio track as 32-bit float samples at the
// track's own rate and channel count, frame by frame from any position.
//
// Positions are exact frame indices counted from the first sample the decoder delivers (encoder delay
// and priming already removed). Containers whose timestamps are exact (PCM in WAV, AIFF, CAF, raw; FLAC)
// seek directly; for every other codec a position is reached by decoding from the nearest safe point and
// discarding, so that a ranged read yields exactly the samples a whole read has at those positions.
//
// Not thread-safe: one thread uses one AudioFile at a time. Every failure throws MediaError with the
// file's path and what is wrong.
#pragma once

#include "platform/media/PcmBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quindle::platform::media {

class AudioFile {
 public:
  // Sample rates outside this range are refused when a file is opened.
  static constexpr int minSampleRate = 1000;
  static constexpr int maxSampleRate = 768000;
  static constexpr int maxChannelCount = 64;

  // Opens the file and its best audio track. Throws MediaError when the file cannot be opened, is not a
  // media file, has no audio track, no decoder for it, or a sample rate or channel count out of range.
  [[nodiscard]] static AudioFile open(const std::filesystem::path& path);

  AudioFile(AudioFile&&) noexcept;
  AudioFile& operator=(AudioFile&&) noexcept;
  ~AudioFile();

  [[nodiscard]] const std::filesystem::path& path() const;
  // The track's sample rate and channel count; also the format `read` delivers.
  [[nodiscard]] PcmFormat fileFormat() const;
  // The track's length in frames as the file declares it; absent when it declares none. Exact when
  // `lengthIsExact()`, otherwise an estimate (reading goes on to the real end either way).
  [[nodiscard]] std::optional<std::int64_t> length() const;
  [[nodiscard]] bool lengthIsExact() const;
  // A short name of the codec, such as "mp3" or "pcm_s16le".
  [[nodiscard]] const char* codecName() const;

  // Index of the next frame `read` delivers.
  [[nodiscard]] std::int64_t framePosition() const;
  // Moves the read position; a position past the end leaves the file at its end (reads give nothing).
  void setFramePosition(std::int64_t frame);

  // Reads up to `frames` frames from the read position into `buffer` from its first frame on and sets
  // the buffer's frame length to the count read, which is less than asked only at the end of the track.
  // The buffer's format must equal `fileFormat()` and its capacity must hold `frames`.
  // A decoding error, or a file that ends before the length it declares exactly, throws MediaError.
  std::uint32_t read(PcmBuffer& buffer, std::uint32_t frames);

 private:
  struct State;
  explicit AudioFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quindle::platform::media
