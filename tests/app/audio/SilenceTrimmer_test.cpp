/*
 * Checks how much SilenceTrimmer::trim cuts from the front and the tail of a recording, and when
 * it returns the input whole. The tests place tones on frame borders in silence or noise, so the
 * expected cuts follow from frame numbers: a frame is a fiftieth of a second, 320 samples at 16000
 * Hz. What is kept runs from the first loud frame to the last, widened by the padding and bounded
 * by the input. The cuts are reported in seconds, so front, kept samples and tail together make up
 * the input.
 */
#include "app/audio/SilenceTrimmer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/TestAudio.h"

namespace quindle::app {
namespace {

using testsupport::addTone;
using testsupport::kWin;
using testsupport::noiseFloor;

TEST(SilenceTrimmer, InputLeftAlone) {
  std::vector<float> even(10 * kWin);
  addTone(even, 0, even.size(), 0.2F);
  // 2560 samples are exactly eight frames, with the tone in frame 4 (1280 / 320). That is still
  // too short to be analysed; one sample more is enough, as the next test shows.
  std::vector<float> eightFramesWithSpeech(2560, 0.0F);
  addTone(eightFramesWithSpeech, 1280, 320, 0.5F);
  struct Case {
    const char* name;
    std::vector<float> samples;
    int rate;
  };
  // At a rate of 49 a frame of a fiftieth of a second would have no whole sample, so such a rate
  // must leave the input alone.
  const std::vector<Case> cases = {
      {"empty", {}, 16000},
      {"exactly eight frames, one loud", eightFramesWithSpeech, 16000},
      {"every frame equally loud", even, 16000},
      {"digital silence", std::vector<float>(16000, 0.0F), 16000},
      {"quiet but clean: below 0.0025", noiseFloor(16000, 0.002F, 1), 16000},
      {"all NaN", std::vector<float>(16000, std::numeric_limits<float>::quiet_NaN()), 16000},
      {"sample rate below 50", noiseFloor(16000, 0.1F, 1), 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = SilenceTrimmer::trim(c.samples, c.rate, 0.5);
    // Only sizes are compared, since NaN is not equal to itself and the samples of that case would
    // never match.
    EXPECT_EQ(r.samples.size(), c.samples.size());
    EXPECT_EQ(r.frontSeconds, 0.0);
    EXPECT_EQ(r.tailSeconds, 0.0);
  }
}

TEST(SilenceTrimmer, SingleLoudFrameKeepsExactBoundsWithPadding) {
  struct Case {
    std::size_t count;
    std::size_t frame;
    double padding;
    std::size_t start;
    std::size_t end;
    float level = 0.3F;
  };
  // Frame 75 starts at 24000 and ends at 24320; with 8000 samples of padding 16000 to 32320 are
  // kept, so 1 s goes in front and 0.98 s at the tail. A negative padding counts as none, and 1e30
  // s, far beyond any sample count, keeps everything.
  const std::vector<Case> cases = {
      {2561, 4, 0.5, 0, 2561},           // nine samples past eight frames are analysed:
      {2561, 4, 0.0, 4 * 320, 5 * 320},  // without padding the cut shows
      {16000 * 3, 75, 0.5, 75 * 320 - 8000, 76 * 320 + 8000},
      {16000 * 3, 10, 0.5, 0, 11 * 320 + 8000},        // padding clamped at the start
      {16000 * 3, 145, 0.5, 145 * 320 - 8000, 48000},  // and at the end
      {16000 * 3, 75, 0.0, 75 * 320, 76 * 320},
      {16000 * 3, 75, -1.0, 75 * 320, 76 * 320},
      {16000 * 3, 75, 1e30, 0, 48000},
      // In digital silence 3 × noise is 0: the fixed level 0.0025 decides.
      {16000 * 3, 75, 0.0, 75 * 320, 76 * 320, 0.0026F},
      {16000 * 3, 75, 0.0, 0, 48000, 0.0024F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame) + " of " + std::to_string(c.count) + ", padding " +
                 std::to_string(c.padding) + ", level " + std::to_string(c.level));
    std::vector<float> samples(c.count, 0.0F);
    addTone(samples, c.frame * kWin, kWin, c.level);
    const auto r = SilenceTrimmer::trim(samples, 16000, c.padding);
    // Has to stop the test on a wrong size, because front() and back() are undefined on an empty
    // vector.
    ASSERT_EQ(r.samples.size(), c.end - c.start);
    EXPECT_EQ(r.samples.front(), samples[c.start]);
    EXPECT_EQ(r.samples.back(), samples[c.end - 1]);
    EXPECT_DOUBLE_EQ(r.frontSeconds, static_cast<double>(c.start) / 16000);
    EXPECT_DOUBLE_EQ(r.tailSeconds, static_cast<double>(c.count - c.end) / 16000);
  }
}

TEST(SilenceTrimmer, FramesFollowTheSampleRate) {
  // At 8000 Hz a frame is 160 samples and the padding 0.5 s is 4000 samples.
  std::vector<float> samples(8000 * 3, 0.0F);
  addTone(samples, 100 * 160, 160, 0.3F);
  const auto r = SilenceTrimmer::trim(samples, 8000, 0.5);
  // The tone covers 16000 to 16160, so 12000 to 20160 are kept: 1.5 s are cut in front and 0.48 s
  // at the tail.
  EXPECT_EQ(r.samples.size(), 160U + 8000U);
  EXPECT_DOUBLE_EQ(r.frontSeconds, (100.0 * 160 - 4000) / 8000);
  EXPECT_DOUBLE_EQ(r.tailSeconds, (24000.0 - 101 * 160 - 4000) / 8000);
}

TEST(SilenceTrimmer, NoiseFloorSetsTheThreshold) {
  // 10 s at a floor of 0.01: the threshold is 3 × floor = 0.03, so a burst of 0.02 is not speech and one
  // of 0.05 is. The partial frame at the end is never measured.
  auto samples = noiseFloor(160000 + 100, 0.01F, 4);
  addTone(samples, 100 * kWin, 50 * kWin, 0.02F);
  // Only this burst may set the bounds. It starts at 64000, so 56000 samples or 3.5 s go in front;
  // if the weaker burst counted, it would be 1.5 s.
  addTone(samples, 200 * kWin, 50 * kWin, 0.05F);
  // A loud tone in the 100 samples after the last full frame: if they were measured, nothing would
  // be cut at the tail.
  addTone(samples, 160000, 100, 0.9F);
  const auto r = SilenceTrimmer::trim(samples, 16000, 0.5);
  EXPECT_DOUBLE_EQ(r.frontSeconds, (200.0 * kWin - 8000) / 16000);
  EXPECT_DOUBLE_EQ(r.tailSeconds, (160100.0 - 250 * kWin - 8000) / 16000);
}

TEST(SilenceTrimmer, NonFiniteSamples) {
  auto samples = noiseFloor(48000, 0.0005F, 2);
  addTone(samples, 75 * kWin, kWin, 0.3F);
  // A frame with a NaN does not count as loud, so the front is cut up to frame 75, at 1.5 s, and
  // not up to frame 10.
  samples[10 * kWin] = std::numeric_limits<float>::quiet_NaN();
  samples[140 * kWin] = std::numeric_limits<float>::infinity();  // an infinite frame counts as loud
  const auto r = SilenceTrimmer::trim(samples, 16000, 0.0);
  EXPECT_DOUBLE_EQ(r.frontSeconds, 75.0 * kWin / 16000);
  // The infinite sample makes frame 140 the last loud one. It ends at 141 × 320 = 45120, which
  // leaves 0.18 s to cut.
  EXPECT_DOUBLE_EQ(r.tailSeconds, (48000.0 - 141 * kWin) / 16000);
}

}  // namespace
}  // namespace quindle::app
