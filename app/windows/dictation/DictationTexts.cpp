#include "app/windows/dictation/DictationTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
