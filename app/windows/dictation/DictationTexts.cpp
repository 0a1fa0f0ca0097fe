#include "app/windows/dictation/DictationTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/L10n.h"

namespace quindle::app::DictationTexts {

namespace {

// Whole seconds, never negative, and bounded so that no cast overflows.
long wholeSeconds(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<long>(std::trunc(std::min(seconds, 1e12)));
}

}  // namespace

int downloadPercent(double progress) {
  if (!(progress > 0)) return 0;
  return static_cast<int>(std::trunc(std::min(progress, 1.0) * 100));
}

std::string downloadSize(std::int64_t bytes) {
  const double b = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  char number[32];
  // The number goes to the message as a decimal the locale then writes with its own separator.
  // Decided on the rounded figure, so that 999.6 MB reads "1 GB", not "1000 MB".
  if (b >= 999.5e6) {
    std::snprintf(number, sizeof number, "%.1f", std::round(b / 1e8) / 10);
    return core::T(core::LS("{0, plural, other {# GB}}", std::string(number)));
  }
  const double mb = b / 1e6;
  if (mb < 10) {
    std::snprintf(number, sizeof number, "%.1f", std::round(mb * 10) / 10);
  } else {
    std::snprintf(number, sizeof number, "%.0f", std::round(mb));
  }
  return core::T(core::LS("{0, plural, other {# MB}}", std::string(number)));
}

std::string downloadLine(double progress, std::int64_t totalBytes, std::int64_t presentBytes) {
  const std::string percent = std::to_string(downloadPercent(progress));
  if (totalBytes <= 0) {
    return core::T(core::LS("%1 % · einmaliger Download, danach arbeitet alles offline.", percent));
  }
  if (presentBytes <= 0) {
    return core::T(
        core::LS("%1 % · einmaliger Download (%2), danach arbeitet alles offline.", percent, downloadSize(totalBytes)));
  }
  return core::T(
      core::LS("%1 % · Der Download wird fortgesetzt: %2 von %3 waren schon da. Danach arbeitet alles "
               "offline.",
               percent, downloadSize(std::min(presentBytes, totalBytes)), downloadSize(totalBytes)));
}

std::string clock(double seconds) {
  const long t = wholeSeconds(seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%ld:%02ld", t / 60, t % 60);
  return text;
}

MinutesSeconds minutesSeconds(double seconds) {
  const long t = wholeSeconds(seconds);
  return {t / 60, t % 60};
}

}  // namespace quindle::app::DictationTexts
