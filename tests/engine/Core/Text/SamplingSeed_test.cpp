// The sampling seed: a fixed seed makes every sampler at a temperature above 0 draw the same tokens from the
// same logits, on any thread and whatever was drawn before; without it the draws are fresh.
#include "engine/Core/Text/SamplingSeed.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "engine/Core/Text/TokenSampler.h"

namespace quindle::engine {
namespace {

using platform::ml::DataType;
using platform::ml::Float16;
using platform::ml::MultiArray;

// Sixteen nearly equal candidates: a draw among them is close to uniform.
MultiArray flatLogits() {
  MultiArray logits({1, 1, 16}, DataType::float16);
  for (int i = 0; i < 16; ++i) logits.data<Float16>()[i] = Float16(0.01f * static_cast<float>(i));
  return logits;
}

// The tokens one decoding attempt draws in `steps` steps.
std::vector<int> draws(int steps = 40) {
  DecodingOptions options;
  options.topK = 16;
  GreedyTokenSampler sampler(0.8f, 99, options);
  const MultiArray logits = flatLogits();
  std::vector<int> tokens;
  for (int i = 0; i < steps; ++i) tokens = sampler.update(tokens, logits, std::vector<float>(tokens.size())).tokens;
  return tokens;
}

class SamplingSeed : public ::testing::Test {
 protected:
  void TearDown() override { setSamplingSeed(std::nullopt); }
};

TEST_F(SamplingSeed, AFixedSeedRepeatsTheDrawsOfEveryAttemptOnAnyThread) {
  setSamplingSeed(7);
  const std::vector<int> first = draws();
  (void)draws(13);  // an attempt in between leaves the next one as it was
  EXPECT_EQ(draws(), first);
  std::vector<int> elsewhere;
  std::thread([&] { elsewhere = draws(); }).join();
  EXPECT_EQ(elsewhere, first);

  setSamplingSeed(8);
  EXPECT_NE(draws(), first);  // 40 draws among 16: the same sequence by chance is out of reach
}

TEST_F(SamplingSeed, WithoutASeedEveryAttemptDrawsAfresh) {
  ASSERT_FALSE(samplingSeed().has_value());
  EXPECT_NE(draws(), draws());
}

TEST(SamplingSeedText, OnlyDecimalDigitsThatFitNameASeed) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> seed;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSamplingSeed(c.text), c.seed);
  }
}

}  // namespace
}  // namespace quindle::engine
