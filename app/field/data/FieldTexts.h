// The texts the field works out itself: the countdown number, the clock of the narrow shapes, the one- or
// two-word title of the narrow shapes and labels without their "Claude · " prefix. Interface words pass
// through the localisation lookup.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/field/data/FieldBand.h"

namespace quindle::app {

// Whole seconds left until a countdown's end, rounded up: 0 or negative once the end has passed.
[[nodiscard]] int remainingSeconds(std::chrono::duration<double> untilEnd);

// Remaining time of the narrow shapes: below 60 (zero and negative included) the number and " s" ("59 s",
// "-2 s"), else minutes and seconds ("1:00", "12:00"). Not localised.
[[nodiscard]] std::string fieldClock(int seconds);

// The big countdown number of the wide and tall fields, for r ≥ 1: "1:05" with the unit key "Min." from 60
// up, else the digits with "Sek.". `minutes` tells which, for the number's size.
struct CountdownNumber {
  std::string number;
  std::string unitKey;  // German key, looked up by the caller
  bool minutes = false;
};
[[nodiscard]] CountdownNumber countdownNumber(int remaining);

// The label without any "Claude · " (the app's name before a session title).
[[nodiscard]] std::string withoutClaude(std::string_view label);

// One or two words for the narrow shapes, by icon and state (see the table in the source).
[[nodiscard]] std::string fieldShortTitle(std::string_view icon, std::string_view title, const FieldBand* band);

}  // namespace quindle::app
