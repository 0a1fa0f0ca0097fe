// One transcribed line with its times, as the timed transcription returns it and file jobs store it, and
// the joining of such lines into running text. Plain value; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/json/Json.h"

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
  [[nodiscard]] static std::string join(const std::vector<TimedText>& items);
};

// JSON: {"start", "end", "text", "glue"}; "glue" is written only when present, and unknown members are
// ignored when reading.
platform::json::Value toJson(const TimedText& item);
void fromJson(const platform::json::Node& node, TimedText& item);

}  // namespace quindle::core
