// What the file runner needs of the transcription service: timed transcription of one block of samples.
// The application's SonarelTranscriber is one; tests give a fake.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/TimedText.h"

namespace quindle::core {

// Thrown by a timed transcription (or a file job) whose stop was requested; no partial result is returned.
class TranscriptionCancelled : public std::runtime_error {
 public:
  TranscriptionCancelled() : std::runtime_error("the transcription was cancelled") {}
};

class BlockTranscriber {
 public:
  // (pieces done, pieces in all): (0, n) before the first piece, then after each piece.
  using Progress = std::function<void(int, int)>;

  virtual ~BlockTranscriber() = default;

  // Mono 16 kHz samples to timed lines on their own time line (seconds from the first sample); words
  // when `wordLevel`. Throws TranscriptionCancelled when `stop` is requested, and what the engine throws.
  // May be called from any thread.
  [[nodiscard]] virtual std::vector<TimedText> transcribeTimed(std::span<const float> samples,
                                                               const std::optional<std::string>& language,
                                                               bool wordLevel, const Progress& progress,
                                                               std::stop_token stop) = 0;
};

}  // namespace quindle::core
