// The meeting meters' level of a block of samples: its peak from -60 dB (empty meter) to full scale.
#include "app/audio/MeetingLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quindle::app {
namespace {

TEST(MeetingLevels, ThePeakInDecibelsBelowFullScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> samples;
    float level;
  };
  const Case cases[] = {
      {"no samples", {}, 0},
      {"silence", {0, 0, 0}, 0},
      {"full scale", {0.1f, -1.0f, 0.2f}, 1},
      {"beyond full scale", {3.0f}, 1},
      {"-20 dB, either sign", {0.0f, -0.1f, 0.05f}, 2.0f / 3},
      {"-40 dB", {0.01f}, 1.0f / 3},
      {"-60 dB and below are silence", {0.001f, -0.0005f}, 0},
      {"a room's hiss at -70 dB", {0.000316f}, 0},
      {"numbers that are none are left out", {nan, inf, -inf, 0.1f}, 2.0f / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(meterLevel(c.samples), c.level, 1e-4);
  }
}

}  // namespace
}  // namespace quindle::app
