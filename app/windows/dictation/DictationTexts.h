// The dictation area's numbers as its texts show them: the download's whole percent and its line, the
// recording clock, and the minutes and seconds the cancel question names. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace quindle::app::DictationTexts {

// progress × 100 with the fraction dropped, clamped to 0…100 (a NaN reads 0).
[[nodiscard]] int downloadPercent(double progress);

// A size in bytes as the download's line names it, in the interface language's numbers and units:
// gigabytes with one decimal from 1 GB, else whole megabytes (one decimal below 10 MB). Decimal units, as
// the hub lists sizes.
[[nodiscard]] std::string downloadSize(std::int64_t bytes);

// The line under the download's bar: the percent done and how much the model is (`totalBytes`, as the hub
// lists its files; no size while it is unknown), and for a download that resumes an interrupted one, that
// it resumes and how much of it was there already (`presentBytes`).
[[nodiscard]] std::string downloadLine(double progress, std::int64_t totalBytes, std::int64_t presentBytes);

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
