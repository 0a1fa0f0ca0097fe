#include "platform/ml/kernels/Elementwise.h"
#include "tests/platform/ml/CappedRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quindle::platform::ml::kernels {
namespace {

float pseudo(std::size_t i, int salt) { return static_cast<float>(std::sin(0.731 * static_cast<double>(i) + salt)); }

// Sizes around the vector width, a decoder cache and an encoder row.
const std::size_t kSizes[] = {1, 2, 15, 16, 17, 31, 224, 1500};

TEST(Elementwise, SoftmaxMatchesThePlainLoopsOverWideRanges) {
  for (std::size_t n : kSizes) {
    for (float spread : {0.1f, 10.0f, 80.0f}) {
      SCOPED_TRACE("n " + std::to_string(n) + " spread " + std::to_string(spread));
      std::vector<float> want(n);
      for (std::size_t i = 0; i < n; ++i) want[i] = pseudo(i, 1) * spread;
      std::vector<float> got = want;
      plain::softmax(want.data(), n);
      softmax(got.data(), n);
      double total = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(got[i], want[i], 2e-6f * want[i] + 1e-37f) << i;
        total += got[i];
      }
      EXPECT_NEAR(total, 1.0, 1e-5);
    }
  }
}

TEST(Elementwise, SoftmaxGivesMaskedPositionsExactlyZero) {
  const float inf = std::numeric_limits<float>::infinity();
  // Masked positions (−infinity) take no weight; a row masked everywhere is zeros, not NaN.
  std::vector<float> row(37);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = i % 3 == 0 ? -inf : pseudo(i, 2);
  softmax(row.data(), row.size());
  for (std::size_t i = 0; i < row.size(); i += 3) EXPECT_EQ(row[i], 0.0f) << i;
  std::vector<float> closed(20, -inf);
  softmax(closed.data(), closed.size());
  for (float v : closed) EXPECT_EQ(v, 0.0f);
  // A score far below the rest underflows to zero rather than to garbage.
  std::vector<float> far{0.0f, -200.0f, -1e30f};
  softmax(far.data(), far.size());
  EXPECT_EQ(far[0], 1.0f);
  EXPECT_EQ(far[1], 0.0f);
  EXPECT_EQ(far[2], 0.0f);
}

float bf16ToFloat(std::uint16_t b) { return std::bit_cast<float>(static_cast<std::uint32_t>(b) << 16); }

TEST(Elementwise, ExponentialsInBf16AreTheSoftmaxBeforeItsDivision) {
  for (std::size_t n : kSizes) {
    SCOPED_TRACE("n " + std::to_string(n));
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = pseudo(i, 6) * 20.0f;
    std::vector<float> soft = x;
    plain::softmax(soft.data(), n);
    for (auto expTo : {&plain::expToBf16, &expToBf16}) {
      std::vector<std::uint16_t> out(n + 1, 0xABCD);
      const float sum = expTo(x.data(), out.data(), n);
      // Within bf16 rounding of the softmax once divided; the element past the end untouched.
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(bf16ToFloat(out[i]) / sum, soft[i], soft[i] * 8e-3f + 1e-30f) << i;
      EXPECT_EQ(out[n], 0xABCD);
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> closed(19, -inf);
  std::vector<std::uint16_t> out(19, 0xFFFF);
  EXPECT_EQ(expToBf16(closed.data(), out.data(), out.size()), 0.0f);
  for (auto v : out) EXPECT_EQ(v, 0);
}

TEST(Elementwise, LayerNormMatchesThePlainLoopsInPlaceToo) {
  for (std::size_t n : kSizes) {
    SCOPED_TRACE("n " + std::to_string(n));
    std::vector<float> x(n), gamma(n), beta(n);
    // A large common offset: the variance must not lose its digits to it.
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = 1000.0f + pseudo(i, 3);
      gamma[i] = 1.0f + 0.5f * pseudo(i, 4);
      beta[i] = pseudo(i, 5);
    }
    std::vector<float> want(n), got(n);
    plain::layerNorm(x.data(), gamma.data(), beta.data(), want.data(), n);
    layerNorm(x.data(), gamma.data(), beta.data(), got.data(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
    layerNorm(x.data(), gamma.data(), beta.data(), x.data(), n);
    EXPECT_EQ(x, got);
  }
}

TEST(Elementwise, GeluMatchesTheExactFormFromTailToTail) {
  for (std::size_t n : kSizes) {
    SCOPED_TRACE("n " + std::to_string(n));
    std::vector<float> x(n);
    // From deep in the negative tail, where x Φ(x) is a difference of nearly equal terms, to the positive.
    for (std::size_t i = 0; i < n; ++i) x[i] = 12.0f * pseudo(i, 6);
    std::vector<float> want = x, got = x;
    plain::gelu(want.data(), n);
    gelu(got.data(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f * std::max(1.0f, std::fabs(x[i]))) << x[i];
  }
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> edges = {inf, -0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
  gelu(edges.data(), edges.size());
  EXPECT_EQ(edges[0], inf);
  EXPECT_EQ(edges[1], 0.0f);
  EXPECT_EQ(edges[2], 0.0f);
  EXPECT_TRUE(std::isnan(edges[3]));
}

}  // namespace
}  // namespace quindle::platform::ml::kernels
