#include "app/audio/MeetingLevels.h"

#include <algorithm>
#include <cmath>

namespace quindle::app {

namespace {

// Quieter than this is silence to the meter: a room's hiss at -70 dB must not look like a voice.
constexpr float kFloorDecibels = -60;

}  // namespace

float meterLevel(std::span<const float> samples) {
  float peak = 0;
  for (const float x : samples) {
    if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
  }
  if (peak <= 0) return 0;
  const float decibels = 20 * std::log10(peak);
  return std::clamp((decibels - kFloorDecibels) / -kFloorDecibels, 0.0f, 1.0f);
}

}  // namespace quindle::app
