// The AVX-512 and AVX2 row passes against their plain twins, over lengths with every kind of tail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/kernels/x86/Avx2Elementwise.h"
#include "platform/ml/kernels/x86/Avx2Rows.h"
#include "platform/ml/kernels/x86/Avx512Elementwise.h"
#include "platform/ml/kernels/x86/Avx512Rows.h"

namespace quindle::platform::ml::kernels::x86 {
namespace {

// A 16-float and an 8-float register split these lengths differently: 16, 32 and 64 leave no tail
// on either, 1 and 7 fill no register at all, and 1027 is 64 × 16 + 3 or 128 × 8 + 3.
const std::size_t kLengths[] = {1, 7, 15, 16, 17, 31, 32, 33, 64, 100, 1027};

// The same seed, length and scale give the same row on each run, so a failure repeats. The
// standard leaves normal_distribution's algorithm open, so expected values must come from the
// plain loops and not from constants.
std::vector<float> randomRow(std::size_t n, std::uint32_t seed, float scale) {
  std::mt19937 random(seed);
  std::normal_distribution<float> value(0.0f, scale);
  std::vector<float> x(n);
  for (auto& v : x) v = value(random);
  return x;
}

// One instruction set's kernels behind common signatures. Tests step over an unsupported road with
// continue, not GTEST_SKIP, so the other road still runs.
struct Road {
  const char* name;
  bool (*supported)();
  float (*peak)(const float*, std::size_t);
  void (*quantize)(const float*, std::int8_t*, std::size_t, float);
  void (*rescale)(const std::int32_t*, float, const float*, const float*, float*, std::size_t, bool);
  void (*gelu)(float*, std::size_t);
  // Returns the peak of the row it has just written. It has no add flag, so it compares with
  // rescale only when add is false.
  float (*rescaleGelu)(const std::int32_t*, float, const float*, const float*, float*, std::size_t);
};

// The six function types all differ, so entries swapped within a road do not compile; a kernel
// listed under the wrong road would.
const Road kRoads[] = {
    {"avx512", avx512RowsSupported, peakAvx512, quantizeAvx512, rescaleAvx512, geluAvx512, rescaleGeluAvx512},
    {"avx2", avx2RowsSupported, peakAvx2, quantizeAvx2, rescaleAvx2, geluAvx2, rescaleGeluAvx2}};

TEST(RowPasses, PeakAndQuantizeMatchThePlainLoops) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Road& road : kRoads) {
    if (!road.supported()) continue;
    for (const std::size_t n : kLengths) {
      SCOPED_TRACE(testing::Message() << road.name << " " << n);
      std::vector<float> x = randomRow(n, static_cast<std::uint32_t>(n), 3.0f);
      // A pass that took the largest value without its magnitude would miss this one.
      x[n / 2] = -11.0f;  // the peak, negative
      const float peak = road.peak(x.data(), n);
      EXPECT_EQ(peak, plain::peak(x.data(), n));
      // Set only after `peak` is taken, so the scale below stays finite. At n = 7 index 3 is also
      // n / 2: the NaN replaces the -11 and the second comparison runs over the six other values.
      if (n > 3) x[3] = nan;  // skipped by the peak, rounded to 0
      EXPECT_EQ(road.peak(x.data(), n), plain::peak(x.data(), n));
      // 127 / peak takes the largest magnitude to the end of the range: 11 × 127 / 11 = 127.
      for (const float inv : {127.0f / peak, 0.0f, 1e6f}) {  // in range, all zero, all clamped
        std::vector<std::int8_t> fast(n + 1, 99), slow(n + 1, 99);
        road.quantize(x.data(), fast.data(), n, inv);
        plain::quantize(x.data(), slow.data(), n, inv);
        EXPECT_EQ(fast, slow) << "inv " << inv;
        // The vector comparison covers the sentinel too, but it would pass if both forms overran
        // alike.
        EXPECT_EQ(fast[n], 99) << "wrote past the row";
      }
    }
  }
}

TEST(RowPasses, RescaleMatchesThePlainLoop) {
  for (const Road& road : kRoads) {
    if (!road.supported()) continue;
    for (const std::size_t n : kLengths) {
      for (const bool add : {false, true}) {
        for (const bool withBias : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << road.name << " " << n << (add ? " add" : " set") << (withBias ? " bias" : ""));
          std::mt19937 random(static_cast<std::uint32_t>(n));
          std::vector<std::int32_t> sums(n);
          // The remainder is made signed before the subtraction, which in unsigned arithmetic
          // would wrap. Sums reach ±100000, so a channel scale of 0.01 gives 100000 × 0.003 × 0.01
          // = 3, of the same order as the biases.
          for (auto& s : sums) s = static_cast<std::int32_t>(random() % 200001) - 100000;
          // Both outputs begin with the same contents: the add form needs known values to add to,
          // and the set form must leave no trace of them. The extra element is the sentinel.
          const auto channel = randomRow(n, 5, 0.01f), bias = randomRow(n, 6, 1.0f), start = randomRow(n + 1, 7, 1.0f);
          std::vector<float> fast = start, slow = start;
          road.rescale(sums.data(), 0.003f, channel.data(), withBias ? bias.data() : nullptr, fast.data(), n, add);
          plain::rescale(sums.data(), 0.003f, channel.data(), withBias ? bias.data() : nullptr, slow.data(), n, add);
          for (std::size_t i = 0; i < n; ++i) {
            // A fused multiply-add rounds once where the loop rounds twice.
            EXPECT_NEAR(fast[i], slow[i], 1e-5f * (1.0f + std::fabs(slow[i]))) << "at " << i;
          }
          EXPECT_EQ(fast[n], start[n]) << "wrote past the row";
        }
      }
    }
  }
}

// The feed-forward's hidden rows: the one pass must give what the three passes it replaces gave, bit for
// bit, row and peak alike, and stay near the plain loops.
TEST(RowPasses, RescaleWithGeluIsTheThreePassesInOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Road& road : kRoads) {
    if (!road.supported()) continue;
    for (const std::size_t n : kLengths) {
      for (const bool withBias : {false, true}) {
        SCOPED_TRACE(testing::Message() << road.name << " " << n << (withBias ? " bias" : ""));
        std::mt19937 random(static_cast<std::uint32_t>(n) + 40);
        std::vector<std::int32_t> sums(n);
        // Up to ±1000000 × 0.01 × 0.001 = ±10 for a typical channel scale, which reaches both flat
        // ends of the GELU as well as its bend near zero.
        for (auto& s : sums) s = static_cast<std::int32_t>(random() % 2000001) - 1000000;
        auto channel = randomRow(n, 15, 0.001f);
        const auto bias = randomRow(n, 16, 1.0f);
        if (n > 5) channel[5] = nan;  // a NaN output: passed over by the peak
        const float* b = withBias ? bias.data() : nullptr;
        std::vector<float> fused(n + 1, 42.0f), apart(n + 1, 42.0f), slow(n + 1, 42.0f);
        const float peak = road.rescaleGelu(sums.data(), 0.01f, channel.data(), b, fused.data(), n);
        // The separate passes in the order the fused one must reproduce: set the row, apply the
        // GELU in place, then take the peak of the result.
        road.rescale(sums.data(), 0.01f, channel.data(), b, apart.data(), n, false);
        road.gelu(apart.data(), n);
        EXPECT_EQ(peak, road.peak(apart.data(), n));
        EXPECT_FALSE(std::isnan(peak));
        for (std::size_t i = 0; i < n; ++i) {
          // A NaN compares unequal even to itself, so these outputs need their own check.
          if (std::isnan(apart[i])) {
            EXPECT_TRUE(std::isnan(fused[i])) << "at " << i;
          } else {
            EXPECT_EQ(fused[i], apart[i]) << "at " << i;
          }
        }
        EXPECT_EQ(fused[n], 42.0f) << "wrote past the row";
        const float slowPeak = plain::rescaleGelu(sums.data(), 0.01f, channel.data(), b, slow.data(), n);
        EXPECT_NEAR(peak, slowPeak, 1e-5f * (1.0f + slowPeak));
        for (std::size_t i = 0; i < n; ++i)
          if (!std::isnan(slow[i])) EXPECT_NEAR(fused[i], slow[i], 1e-5f * (1.0f + std::fabs(slow[i]))) << "at " << i;
      }
    }
  }
}

TEST(RowPasses, FoldedPeaksMatchThePlainLoop) {
  if (!avx2RowsSupported()) GTEST_SKIP() << "no AVX2 here";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    std::vector<float> x = randomRow(n, 11, 2.0f);
    x[n - 1] = nan;  // passed over: the peak so far stays
    // Index 8 opens the second register of eight. The guard keeps it clear of the last element,
    // where the NaN must remain.
    if (n > 9) x[8] = -std::numeric_limits<float>::infinity();
    std::vector<float> fast = randomRow(n + 1, 12, 2.0f);
    // Running peaks are magnitudes, so the starting ones must not be negative.
    for (auto& p : fast) p = std::fabs(p);
    std::vector<float> slow = fast;
    foldPeaksAvx2(x.data(), fast.data(), n);
    plain::foldPeaks(x.data(), slow.data(), n);
    EXPECT_EQ(fast, slow);
    EXPECT_FALSE(std::isnan(fast[n - 1]));
  }
}

TEST(RowPasses, Bf16ConversionMatchesThePlainLoop) {
  if (!avx512Bf16Supported()) GTEST_SKIP() << "this processor has no AVX-512 BF16";
  for (const std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    std::vector<float> x = randomRow(n, 9, 100.0f);
    x[0] = std::numeric_limits<float>::infinity();
    // bf16 keeps 7 fraction bits, so the neighbours are 1 and 1.0078125. The even one is 1;
    // rounding halves up would give the other.
    if (n > 2) x[2] = 1.00390625f;  // exactly between two bf16 values: rounds to even
    std::vector<std::uint16_t> fast(n + 1, 7), slow(n + 1, 7);
    floatToBf16Avx512(x.data(), fast.data(), n);
    plain::floatToBf16(x.data(), slow.data(), n);
    EXPECT_EQ(fast, slow);
  }
}

}  // namespace
}  // namespace quindle::platform::ml::kernels::x86
