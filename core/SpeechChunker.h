// Cuts a 16 kHz mono recording into speech pieces for the engine, and maps times found in a piece back onto
// the recording. Every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quindle::core {

class SpeechChunker {
 public:
  SpeechChunker() = delete;

  static constexpr int kSampleRate = 16000;
  static constexpr std::size_t kWindow = 320;  // 20 ms

  // One speech piece: its stretches with their padding and the kept gaps, concatenated.
  struct Chunk {
    // Where one contiguous part of `samples` came from in the input recording.
    struct Span {
      std::ptrdiff_t pieceStart = 0;
      std::ptrdiff_t originalStart = 0;
      std::ptrdiff_t length = 0;
      bool operator==(const Span&) const = default;
    };

    std::vector<float> samples;
    double speechSeconds = 0;
    float threshold = 0;
    std::vector<Span> spans;

    // Seconds within the piece → seconds on the input's time line. A time in padding or a kept gap maps into
    // the silence around its stretch; times before the start or past the end clamp to the first or last span.
    [[nodiscard]] double originalSeconds(double seconds) const;
  };

  // The speech pieces of a recording, in input order. Empty input, or input in which no window is louder
  // than the speech threshold, gives none. The chunker's single log line goes to the core log.
  [[nodiscard]] static std::vector<Chunk> chunks(std::span<const float> samples, bool holdQuietSpeech);

  // A sample index where a piece may be split in two: the start of the quietest window in its middle 30 %.
  [[nodiscard]] static std::ptrdiff_t quietestMiddle(std::span<const float> samples);

  // Seconds of whole 320-sample windows in the slice whose loudness is strictly greater than `threshold`.
  [[nodiscard]] static double speechSeconds(std::span<const float> slice, float threshold);

  // Offset from the slice's start of its quietest whole window (the earliest on equal values).
  [[nodiscard]] static std::ptrdiff_t quietestOffset(std::span<const float> slice);
};

}  // namespace quindle::core
