/*
 * Checks the rule that judges a decoding by its first token, no-speech probability, compression
 * ratio and average log-probability. The tests apply in that order and the first that holds gives
 * the reason; silence is the one reason that asks for no fallback, and an empty optional means
 * that nothing was wrong. Two helpers supply options with all four thresholds absent or all set,
 * so that a row needs to vary only the measured values.
 */
#include "engine/Core/Decoding/DecodingFallback.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/Core/Decoding/DecodingResult.h"

namespace quindle::engine {
namespace {

// Default options have all four thresholds set, so each must be cleared by hand.
DecodingOptions noThresholds() {
  DecodingOptions o;
  o.compressionRatioThreshold.reset();
  o.logProbThreshold.reset();
  o.firstTokenLogProbThreshold.reset();
  o.noSpeechThreshold.reset();
  return o;
}

DecodingOptions serviceThresholds() {
  DecodingOptions o;
  o.compressionRatioThreshold = 2.4f;
  o.logProbThreshold = -1.0f;
  o.firstTokenLogProbThreshold = -1.5f;
  o.noSpeechThreshold = 0.6f;
  return o;
}

TEST(DecodingFallback, FirstTestThatHoldsDecides) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    DecodingOptions options;
    bool firstTokenTooLow;
    float noSpeech, ratio, avgLogProb;
    std::optional<DecodingFallback> expected;
  };
  const DecodingOptions none = noThresholds();
  const DecodingOptions all = serviceThresholds();
  // Comparisons are strict. A no-speech value of 0.6 is not above 0.6, so the ratio 2.5 > 2.4
  // decides; a ratio of 2.4 passes in turn, and -2 < -1 decides. The first-token flag needs no
  // threshold, as it arrives already judged. Comparisons with NaN are false, so it triggers
  // nothing.
  const Case cases[] = {
      {"first token, no thresholds", none, true, 0, 0, 0, DecodingFallback{true, "firstTokenLogProbThreshold"}},
      {"first token before silence", all, true, 0.9f, 3.0f, -5, DecodingFallback{true, "firstTokenLogProbThreshold"}},
      {"silence before compression", all, false, 0.7f, 3.0f, -5, DecodingFallback{false, "silence"}},
      {"no-speech at the threshold is no silence", all, false, 0.6f, 2.5f, 0,
       DecodingFallback{true, "compressionRatioThreshold"}},
      {"ratio at the threshold passes", all, false, 0, 2.4f, -2, DecodingFallback{true, "logProbThreshold"}},
      {"log-probability at the threshold passes", all, false, 0, 1, -1.0f, std::nullopt},
      {"nothing holds", all, false, 0.1f, 1.2f, -0.3f, std::nullopt},
      {"no thresholds, whatever the values", none, false, 1, 100, -100, std::nullopt},
      {"NaN never triggers", all, false, nan, nan, nan, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = DecodingFallback::make(c.options, c.firstTokenTooLow, c.noSpeech, c.ratio, c.avgLogProb);
    // Ends the test on a mismatch, before an empty expected value could be dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->needsFallback, c.expected->needsFallback);
      EXPECT_EQ(got->fallbackReason, c.expected->fallbackReason);
    }
  }
}

TEST(DecodingFallback, AnAbsentThresholdSkipsOnlyItsOwnTest) {
  DecodingOptions o = serviceThresholds();
  o.noSpeechThreshold.reset();
  // 0.99 would count as silence against 0.6; without that threshold the ratio 3.0 > 2.4 decides.
  const auto got = DecodingFallback::make(o, false, 0.99f, 3.0f, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->fallbackReason, "compressionRatioThreshold");
}

TEST(DecodingResult, EmptyResultsHoldNothing) {
  const DecodingResult r = DecodingResult::emptyResults();
  EXPECT_TRUE(r.language.empty());
  EXPECT_TRUE(r.languageProbs.empty());
  EXPECT_TRUE(r.tokens.empty());
  EXPECT_TRUE(r.tokenLogProbs.empty());
  EXPECT_TRUE(r.text.empty());
  EXPECT_EQ(r.avgLogProb, 0);
  EXPECT_EQ(r.noSpeechProb, 0);
  EXPECT_EQ(r.temperature, 0);
  EXPECT_EQ(r.compressionRatio, 0);
  EXPECT_FALSE(r.cache);
  EXPECT_FALSE(r.timings);
  EXPECT_FALSE(r.fallback);
}

}  // namespace
}  // namespace quindle::engine
