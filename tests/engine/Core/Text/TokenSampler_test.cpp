/*
 * Checks how the next token is chosen from half-precision logits, how the choice is scored and how
 * a sequence is closed. Plain float lists go through logitsOf into a Float16 array, and logSoftmax
 * works out the expected score separately in double. Temperature 0 is compared with fixed answers,
 * whereas positive temperatures draw at random, so those tests repeat the draw and check the token
 * against a permitted set. Tests with small vocabularies pass 99 as the end token, an index no
 * draw can reach.
 */
#include "engine/Core/Text/TokenSampler.h"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "engine/Core/Common/WhisperError.h"

namespace quindle::engine {
namespace {

using platform::ml::DataType;
using platform::ml::Float16;
using platform::ml::MultiArray;

MultiArray logitsOf(const std::vector<float>& values) {
  MultiArray logits({1, 1, static_cast<int>(values.size())}, DataType::float16);
  for (std::size_t i = 0; i < values.size(); ++i) logits.data<Float16>()[i] = Float16(values[i]);
  return logits;
}

// ln of the softmax probability of `index`, computed in double from the half-precision inputs.
double logSoftmax(const std::vector<float>& values, std::size_t index, double scale = 1.0) {
  // The largest value is subtracted before exp, so large logits cannot overflow the sum, and a
  // -infinity entry adds exp(-infinity) = 0. A +infinity input would give infinity minus infinity,
  // which is NaN, so cases with such logits state their expected value by hand.
  double maxValue = -INFINITY;
  std::vector<double> x;
  for (float v : values)
    x.push_back(static_cast<double>(Float16(Float16(v).toFloat() * static_cast<float>(scale)).toFloat()));
  for (double v : x) maxValue = std::max(maxValue, v);
  double sum = 0;
  for (double v : x) sum += std::exp(v - maxValue);
  return x[index] - maxValue - std::log(sum);
}

DecodingOptions withTopK(std::int64_t k) {
  DecodingOptions options;
  options.topK = k;
  return options;
}

TEST(GreedyTokenSampler, TakesTheLargestLogitAtTemperatureZero) {
  // The 51863 entries left at -2 outweigh the best one at 3: 51863 * e^-5 is about 349.5, so the
  // expected log-probability is near -ln 351, about -5.86.
  std::vector<float> values(51865, -2.0f);
  values[50257] = 3.0f;
  values[17] = 2.5f;
  GreedyTokenSampler sampler(0.0f, 50257, DecodingOptions{});
  const auto result = sampler.update({50258, 50259}, logitsOf(values), {0.0f, 0.0f});
  EXPECT_EQ(result.tokens, (std::vector<int>{50258, 50259, 50257}));
  ASSERT_EQ(result.logProbs.size(), 3u);
  EXPECT_NEAR(result.logProbs[2], logSoftmax(values, 50257), 1e-4);
  EXPECT_TRUE(result.completed);

  values[17] = 4.0f;
  const auto other = sampler.update({}, logitsOf(values), {});
  EXPECT_EQ(other.tokens, std::vector<int>{17});
  EXPECT_FALSE(other.completed);
}

TEST(GreedyTokenSampler, HoldsTheTemperatureAtHalfPrecision) {
  const GreedyTokenSampler sampler(0.2f, 50257, DecodingOptions{});
  // 0.2 has no exact half-precision form. The reciprocal of the stored value, about 5.0012, rounds
  // to 5 because half-precision numbers between 4 and 8 lie 1/256 apart; hence the scale of 5 in
  // the sampling test.
  EXPECT_EQ(sampler.temperature.toFloat(), 0.199951171875f);
  EXPECT_EQ(Float16(1.0f / sampler.temperature.toFloat()).toFloat(), 5.0f);
}

TEST(GreedyTokenSampler, DrawsOnlyAmongTheTopKAndRecordsTheScaledProbability) {
  // Eight candidates with distinct logits; at temperature 0.2 with top-k 5, only the five largest can come.
  const std::vector<float> values = {0.1f, 0.9f, 0.5f, 0.3f, 0.8f, 0.2f, 0.7f, 0.6f};
  const std::set<int> topFive = {1, 4, 6, 7, 2};
  GreedyTokenSampler sampler(0.2f, 99, withTopK(5));
  std::set<int> seen;
  // The rarest permitted token is index 2, whose scaled logit is 2.5 against 4.5 for the best,
  // about 5.8% of the weight among the five. Missing it in 400 such draws has odds well under one
  // in a billion.
  for (int draw = 0; draw < 400; ++draw) {
    const auto result = sampler.update({}, logitsOf(values), {});
    const int token = result.tokens.back();
    seen.insert(token);
    ASSERT_TRUE(topFive.count(token)) << token;
    // The log-probability is the full scaled softmax's, not renormalised over the five.
    ASSERT_NEAR(result.logProbs.back(), logSoftmax(values, static_cast<std::size_t>(token), 5.0), 1e-3);
  }
  EXPECT_EQ(seen, topFive);  // 400 draws reach every one of them

  // A token with scaled probability 0.9 records about ln 0.9.
  const float strong = 0.2f * std::log(0.9f / 0.1f);  // two tokens: 0.9 and 0.1 after scaling by 5
  // 0.2 * ln 9 is about 0.439, which scales to ln 9 and gives 9 / (9 + 1) = 0.9. Top-k 1 forces
  // index 0, yet the score must stay near ln 0.9 = -0.105; renormalising over the single candidate
  // would give 0.
  GreedyTokenSampler two(0.2f, 99, withTopK(1));
  const auto result = two.update({}, logitsOf({strong, 0.0f}), {});
  EXPECT_EQ(result.tokens.back(), 0);
  EXPECT_NEAR(result.logProbs.back(), std::log(0.9), 0.01);
}

TEST(GreedyTokenSampler, TopOneAlwaysTakesTheMostProbable) {
  const std::vector<float> values = {0.1f, 0.2f, 1.5f, 1.4f};
  for (float temperature : {0.2f, 0.6f, 1.0f}) {
    GreedyTokenSampler sampler(temperature, 99, withTopK(1));
    for (int draw = 0; draw < 20; ++draw) EXPECT_EQ(sampler.update({}, logitsOf(values), {}).tokens.back(), 2);
  }
}

TEST(GreedyTokenSampler, RefusesWhenNoTokenCanBeChosen) {
  // Ten entries exceed the top-k of 5 used below, so the mask, not the top-k range, is the reason
  // for refusal.
  std::vector<float> masked(10, -INFINITY);
  struct Case {
    const char* name;
    float temperature;
    std::int64_t topK;
    std::vector<float> values;
  };
  const Case cases[] = {
      {"every logit masked, greedy", 0.0f, 5, masked},
      {"every logit masked, sampling", 0.4f, 5, masked},
      {"top-k zero", 0.4f, 0, {1.0f, 2.0f}},
      {"top-k beyond the vocabulary", 0.4f, 3, {1.0f, 2.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GreedyTokenSampler sampler(c.temperature, 99, withTopK(c.topK));
    try {
      (void)sampler.update({1}, logitsOf(c.values), {0.0f});
      ADD_FAILURE() << "a token was made up";
    } catch (const WhisperError& e) {
      EXPECT_EQ(e.message().rfind("Sampling error: ", 0), 0u) << e.message();
    }
  }
  // Logits of another element type cannot be read as half precision.
  GreedyTokenSampler sampler(0.0f, 99, DecodingOptions{});
  EXPECT_THROW((void)sampler.update({}, MultiArray({1, 1, 4}, DataType::float32), {}), WhisperError);
}

TEST(GreedyTokenSampler, NotANumberIsMaskedAndInfinityWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> values;
    std::set<int> greedy;   // the tokens temperature 0 may choose
    // Top-k 2 does not always leave two choices: a single +infinity takes the whole probability
    // and the runner-up gets none. Two of them get one half each, and the greedy choice is then
    // the lower index.
    std::set<int> sampled;  // the tokens a top-2 draw may choose
    double logProb;         // of the greedy choice
  };
  const Case cases[] = {
      // A NaN first would hide every other logit from a naive maximum.
      {"NaN first", {nan, 1.0f, 3.0f, 2.0f}, {2}, {2, 3}, logSoftmax({-INFINITY, 1.0f, 3.0f, 2.0f}, 2)},
      {"NaN beside the best", {1.0f, nan, 3.0f, nan}, {2}, {0, 2}, logSoftmax({1.0f, -INFINITY, 3.0f, -INFINITY}, 2)},
      {"one +infinity", {1.0f, inf, 3.0f, nan}, {1}, {1}, 0.0},
      {"two +infinity share the probability", {inf, 1.0f, inf, 2.0f}, {0}, {0, 2}, std::log(0.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (float temperature : {0.0f, 0.6f}) {
      SCOPED_TRACE(temperature);
      GreedyTokenSampler sampler(temperature, 99, withTopK(2));
      for (int draw = 0; draw < 20; ++draw) {
        const auto result = sampler.update({}, logitsOf(c.values), {});
        const int token = result.tokens.back();
        ASSERT_TRUE((temperature == 0.0f ? c.greedy : c.sampled).count(token)) << token;
        ASSERT_TRUE(std::isfinite(result.logProbs.back()));
        if (temperature == 0.0f) {
          ASSERT_NEAR(result.logProbs.back(), c.logProb, 1e-4);
        }
      }
    }
  }
  // Nothing but NaN and masked logits leaves nothing to choose.
  GreedyTokenSampler sampler(0.0f, 99, DecodingOptions{});
  EXPECT_THROW((void)sampler.update({}, logitsOf({nan, -INFINITY, nan}), {}), WhisperError);
}

// finalize appends the end token with log-probability 0, meaning certainty, unless the sequence
// already ends with it; empty input therefore yields just the end token.
TEST(GreedyTokenSampler, FinalizeEndsTheSequenceOnce) {
  GreedyTokenSampler sampler(0.0f, 50257, DecodingOptions{});
  struct Case {
    std::vector<int> tokens;
    std::vector<int> want;
    std::vector<float> wantLogProbs;
  };
  const Case cases[] = {
      {{50258, 50359, 50257}, {50258, 50359, 50257}, {-0.1f, -0.2f, -0.3f}},
      {{50258, 50359, 440}, {50258, 50359, 440, 50257}, {-0.1f, -0.2f, -0.3f, 0.0f}},
      {{}, {50257}, {0.0f}},
  };
  for (const auto& c : cases) {
    std::vector<float> logProbs(c.tokens.size());
    // The comparison below is exact, which works because -0.1f * 3 rounds to the same float as
    // -0.3f.
    for (std::size_t i = 0; i < logProbs.size(); ++i) logProbs[i] = -0.1f * static_cast<float>(i + 1);
    const auto result = sampler.finalize(c.tokens, logProbs);
    EXPECT_EQ(result.tokens, c.want);
    EXPECT_EQ(result.logProbs, c.wantLogProbs);
    EXPECT_TRUE(result.completed);
  }
}

TEST(BeamSearchTokenSampler, NeedsAtLeastOneCandidateAndSamplesNothing) {
  // One beam at 0.5 falls short of a whole candidate, while 5 at 1.0 gives five.
  EXPECT_THROW(BeamSearchTokenSampler(1, 50257, 0.5f), std::invalid_argument);
  BeamSearchTokenSampler sampler(5, 50257, 1.0f);
  EXPECT_EQ(sampler.maxCandidates, 5);
  EXPECT_THROW((void)sampler.finalize({}, {}), std::logic_error);
}

}  // namespace
}  // namespace quindle::engine
