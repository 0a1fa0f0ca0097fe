// One transcribed line with its times, as the timed transcription returns it and file jobs store it, the
// joining of such lines into running text, and the making of lines from engine results. Pure; callable
// from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Core/Results/TranscriptionResult.h"
#include "platform/foundation/json/JsonFwd.h"

namespace quindle::core {

struct TimedText {
  double start = 0;  // seconds
  double end = 0;
  std::string text;
  // true: the line continues the previous one without a space (a decimal part, a hyphenated
  // continuation, a percent sign); absent: normal. Absent and false are different values.
  std::optional<bool> glue;

  bool operator==(const TimedText&) const = default;

  // The texts in order, one space between them except before a glued line; the first text gets no
  // leading space, and an empty text still adds its space once something precedes it.
  [[nodiscard]] static std::string join(std::span<const TimedText> items);
};

// One line made from engine output, before the timed transcription maps its times onto the recording.
struct TimedUnit {
  double start = 0;
  double end = 0;
  std::string text;
  bool glue = false;
  bool operator==(const TimedUnit&) const = default;
};

// The text of every result, joined with single spaces and trimmed of white space and line breaks.
// Control tokens are left in.
[[nodiscard]] std::string textOf(const std::vector<engine::TranscriptionResult>& results);

// The results' lines: one per word when any segment carries word timings (words made only of control
// tokens are dropped; a word starting with ".5", ",5", "-x" or "%" glues to the one before), otherwise
// one per segment with text. Times are seconds plus `offset`.
[[nodiscard]] std::vector<TimedUnit> segmentsOf(const std::vector<engine::TranscriptionResult>& results, double offset);

// JSON: {"start", "end", "text", "glue"}; "glue" is written only when present, and unknown members are
// ignored when reading.
platform::json::Value toJson(const TimedText& item);
void fromJson(const platform::json::Node& node, TimedText& item);

}  // namespace quindle::core
