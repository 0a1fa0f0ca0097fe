// The dictation area's numbers as its texts show them: the download's whole percent, the recording
// clock, and the minutes and seconds the cancel question names. Pure functions.
#pragma once

#include <string>

namespace quindle::app::DictationTexts {

// progress × 100 with the fraction dropped, clamped to 0…100 (a NaN reads 0).
[[nodiscard]] int downloadPercent(double progress);

// "%d:%02d" of the whole seconds' minutes and seconds; minutes do not roll over into hours (3600 s reads
// 60:00). Negative or NaN seconds read 0:00.
[[nodiscard]] std::string clock(double seconds);

// Above this many seconds of recording, cancelling a conversion asks first.
inline constexpr double kAskAbove = 30;

struct MinutesSeconds {
  long minutes = 0;
  long seconds = 0;
};
// The whole minutes and the whole seconds modulo 60 of a recording's length.
[[nodiscard]] MinutesSeconds minutesSeconds(double seconds);

}  // namespace quindle::app::DictationTexts
