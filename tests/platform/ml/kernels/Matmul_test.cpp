/*
 * Runs the kernel sets from supportedKernels() against referenceKernels() on the same inputs:
 * linear products, row combinations, general matrix products and half conversions. StoredWeight
 * owns the weight data, and its WeightMatrix view goes to both sides, so the two read the same
 * stored bits. The other inputs come from pseudo(), which depends only on index and salt, so a
 * failure repeats. Float results are judged by nmse, while conversions and row ranges must agree
 * exactly.
 */
#include "platform/ml/kernels/Matmul.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ml/Float16.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "tests/platform/ml/CappedRun.h"

namespace quindle::platform::ml::kernels {
namespace {

// Divides the summed squared error by the summed squares of want. For want {3, 4} and got {3, 4.5}
// that is 0.25 / 25 = 0.01, so the limit of 1e-10 used below means a relative error of about 1e-5.
// The floor on den avoids dividing by zero when want is all zeros. A NaN in got makes the result
// NaN, which fails EXPECT_LT. got must be at least as long as want.
double nmse(const std::vector<float>& want, const std::vector<float>& got) {
  double num = 0, den = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    num += (static_cast<double>(got[i]) - want[i]) * (static_cast<double>(got[i]) - want[i]);
    den += static_cast<double>(want[i]) * want[i];
  }
  return num / std::max(den, 1e-30);
}

// Values stay within -1 and 1. A different salt shifts the phase, so weights, inputs and biases
// made with the same indices do not coincide.
float pseudo(std::size_t i, int salt) { return static_cast<float>(std::sin(0.731 * static_cast<double>(i) + salt)); }

// A weight [rows, cols] stored with a row stride wider than the row, in the given type. 8-bit weights
// get one scale per row (`block` 0) or one per `block` columns.
struct StoredWeight {
  std::vector<std::uint16_t> half;
  std::vector<float> full;
  std::vector<std::int8_t> bytes;
  std::vector<float> scales;
  // A view into the vectors above: data points into one of the first three, scales into the fourth
  // for 8-bit weights only. It is valid only while this object lives, and a copy of the struct
  // would still point at the original's storage.
  WeightMatrix matrix;

  StoredWeight(WeightType type, int rows, int cols, int pad, int block = 0) {
    // With 5 columns and a pad of 3 the stride is 8. The fill loops run over the padding too, so a
    // kernel that steps by cols instead of the stride reads wrong values rather than zeros.
    const std::int64_t stride = cols + pad;
    const std::size_t n = static_cast<std::size_t>(rows * stride);
    matrix = {nullptr, type, rows, cols, stride};
    if (type == WeightType::f32) {
      full.resize(n);
      for (std::size_t i = 0; i < n; ++i) full[i] = pseudo(i, 3);
      matrix.data = full.data();
    } else if (type == WeightType::s8) {
      bytes.resize(n);
      // Scaling by 127 keeps the bytes within -127 to 127, so -128 does not occur.
      for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::int8_t>(std::lround(pseudo(i, 3) * 127));
      matrix.data = bytes.data();
      // The block has to be set before scaleBlocks() is called, since that count sizes the scales.
      matrix.scaleBlock = block;
      scales.resize(static_cast<std::size_t>(rows * matrix.scaleBlocks()));
      // Scales vary between 0.005 and 0.015, so they stay positive and a scale taken from the
      // wrong row or block changes the result.
      for (std::size_t i = 0; i < scales.size(); ++i) scales[i] = 0.01f + 0.005f * pseudo(i, 8);
      matrix.scales = scales.data();
    } else {
      half.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        const float v = pseudo(i, 3);
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        // bf16 is the upper half of the float's bits, cut off without rounding: 1.0f, 0x3F800000,
        // becomes 0x3F80. The lost bits do not matter to the comparison, because both sides start
        // from the stored value.
        half[i] = type == WeightType::f16 ? floatToHalfBits(v) : static_cast<std::uint16_t>(bits >> 16);
      }
      matrix.data = half.data();
    }
  }
};

std::string kernelName(const KernelSet& k) { return k.name; }

TEST(Matmul, EveryFastLinearMatchesTheReferenceOverOddShapes) {
  const auto sets = supportedKernels();
  // The reference is itself one of the supported sets, so a single entry leaves nothing to
  // compare.
  if (sets.size() < 2) GTEST_SKIP() << "this processor runs the reference kernels only";
  ThreadPool pool(3);
  struct Shape {
    int m, n, k;
  };
  // Tails of every vector width, one-row products (the decoder) and many-row products (the encoder).
  const Shape shapes[] = {{1, 1, 1},     {1, 17, 5},  {1, 130, 67},  {3, 33, 16},    {7, 9, 300},
                          {8, 64, 64},   {9, 17, 31}, {33, 130, 67}, {100, 300, 96}, {257, 40, 129},
                          {1, 70, 1280}, {2, 5, 200}, {1, 3, 64},    {1, 9, 1500}};
  struct Form {
    WeightType type;
    int block;
    // Passed to the reference as well as to the fast set, so both sides are asked for the same
    // rounding of x.
    bool roundInput = false;
  };
  const Form forms[] = {{WeightType::f16, 0},      {WeightType::bf16, 0},      {WeightType::f32, 0},
                        {WeightType::s8, 0},       {WeightType::s8, 16},       {WeightType::s8, 64},
                        {WeightType::s8, 0, true}, {WeightType::s8, 16, true}, {WeightType::s8, 64, true},
                        {WeightType::f16, 0, true}};
  for (const KernelSet* set : sets) {
    if (set == &referenceKernels()) continue;
    for (const auto& form : forms) {
      for (const auto& s : shapes) {
        for (bool withBias : {false, true}) {
          SCOPED_TRACE(kernelName(*set) + " type " + std::to_string(static_cast<int>(form.type)) + " block " +
                       std::to_string(form.block) + (form.roundInput ? " rounded" : "") + " m " + std::to_string(s.m) +
                       " n " + std::to_string(s.n) + " k " + std::to_string(s.k) + (withBias ? " bias" : ""));
          StoredWeight w(form.type, s.n, s.k, 3, form.block);
          // The three strides differ, so mixing them up shows. For m 3, n 33, k 16 the weight
          // steps by 19, x by 18 and y by 38, which makes y 114 floats long.
          const std::int64_t ldx = s.k + 2, ldy = s.n + 5;
          std::vector<float> x(static_cast<std::size_t>(s.m * ldx)), bias(static_cast<std::size_t>(s.n));
          for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 1);
          for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = pseudo(i, 2);
          // All three outputs start at -7 throughout. Padding therefore compares equal unless a
          // kernel writes to it, and an output that a kernel skips keeps a value the reference is
          // not expected to give.
          std::vector<float> want(static_cast<std::size_t>(s.m * ldy), -7.0f), got(want), alone(want);
          LinearArgs a{x.data(),       s.m, ldx, w.matrix, withBias ? bias.data() : nullptr, want.data(), ldy,
                       form.roundInput};
          referenceKernels().linear(a, nullptr);
          // The arguments are reused with only the destination changed, once split over the pool
          // and once on the calling thread, since the split may cut the work at different places.
          a.y = got.data();
          set->linear(a, &pool);
          EXPECT_LT(nmse(want, got), 1e-10);
          a.y = alone.data();
          set->linear(a, nullptr);
          EXPECT_LT(nmse(want, alone), 1e-10);
          // The padding between output rows is left alone.
          for (int i = 0; i < s.m; ++i)
            for (std::int64_t j = s.n; j < ldy; ++j) EXPECT_EQ(got[static_cast<std::size_t>(i * ldy + j)], -7.0f);
        }
      }
    }
  }
}

// Pieces of one product under one tag share the first piece's rounding of x; a fresh tag, or none,
// rounds x again, however the same array now holds other values.
TEST(Matmul, AnInputTagKeepsTheRoundingOnlyForItsOwnValues) {
  ThreadPool pool(3);
  const int n = 70, k = 1280;
  StoredWeight w(WeightType::s8, n, k, 0, 64);
  std::vector<float> x(static_cast<std::size_t>(k));
  // The salt also scales the values, so the fills differ in size as well as in phase, and a
  // rounding kept from an earlier fill would give a clearly wrong product.
  auto fill = [&x](int salt) {
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, salt) * static_cast<float>(salt);
  };
  for (const KernelSet* set : supportedKernels()) {
    SCOPED_TRACE(kernelName(*set));
    auto product = [&](const KernelSet& kernels, std::uint64_t tag, int begin, int count, ThreadPool* on) {
      std::vector<float> y(static_cast<std::size_t>(count));
      LinearArgs a{x.data(), 1, k, rowRange(w.matrix, begin, count), nullptr, y.data(), count, true};
      a.inputTag = tag;
      kernels.linear(a, on);
      return y;
    };
    auto expectPieces = [&](std::uint64_t tag, const char* when) {
      SCOPED_TRACE(when);
      // The expected product is computed without a tag and in one call, from the values x holds
      // now.
      const auto want = product(referenceKernels(), 0, 0, n, nullptr);
      std::vector<float> got;
      // The 70 rows go in pieces of 32, 32 and 6. Only the first piece gets the pool, so what it
      // keeps under the tag has to serve later calls that run without one.
      for (int begin = 0; begin < n; begin += 32) {
        const auto piece = product(*set, tag, begin, std::min(32, n - begin), begin == 0 ? &pool : nullptr);
        got.insert(got.end(), piece.begin(), piece.end());
      }
      EXPECT_LT(nmse(want, got), 1e-10);
    };
    fill(1);
    const std::uint64_t tag = freshInputTag();
    expectPieces(tag, "first values");
    fill(2);
    expectPieces(freshInputTag(), "other values in the same array, a fresh tag");
    fill(3);
    expectPieces(0, "other values again, no tag");
    // A second run without a tag follows the first on purpose: if 0 were remembered like a real
    // tag, this run would match the previous one and reuse the rounding of the old values.
    fill(4);
    expectPieces(0, "and again, no tag");
    EXPECT_NE(freshInputTag(), tag);
  }
}

TEST(Matmul, EveryRowCombinationMatchesTheReference) {
  const std::pair<int, int> shapes[] = {{1, 1}, {3, 17}, {4, 16}, {5, 33}, {64, 1500}, {9, 250}, {13, 200}};
  struct Form {
    WeightType type;
    int block;
  };
  // 8-bit rows with a scale per row, and per block of columns (cross-attention keys: 64 frames a block).
  const Form forms[] = {{WeightType::f16, 0}, {WeightType::bf16, 0}, {WeightType::f32, 0},
                        {WeightType::s8, 0},  {WeightType::s8, 16},  {WeightType::s8, 64}};
  for (const KernelSet* set : supportedKernels()) {
    for (const auto& [type, block] : forms) {
      for (const auto& [rows, cols] : shapes) {
        SCOPED_TRACE(kernelName(*set) + " type " + std::to_string(static_cast<int>(type)) + " block " +
                     std::to_string(block) + " " + std::to_string(rows) + "x" + std::to_string(cols));
        StoredWeight w(type, rows, cols, 3, block);
        std::vector<float> x(static_cast<std::size_t>(rows));
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 9);
        // One element more than the row is long, holding -3 on both sides. x has one factor per
        // row, and the result has one value per column.
        std::vector<float> want(static_cast<std::size_t>(cols) + 1, -3.0f), got(want);
        referenceKernels().combineRows(x.data(), w.matrix, want.data());
        set->combineRows(x.data(), w.matrix, got.data());
        EXPECT_LT(nmse(want, got), 1e-10);
        EXPECT_EQ(got.back(), -3.0f);  // nothing written past the row
      }
    }
  }
}

TEST(Matmul, ARowRangeIsTheSameRowsOfTheWhole) {
  for (const auto& [type, block] : {std::pair{WeightType::f16, 0}, std::pair{WeightType::f32, 0},
                                    std::pair{WeightType::s8, 0}, std::pair{WeightType::s8, 32}}) {
    StoredWeight w(type, 9, 70, 2, block);
    // Takes rows 4, 5 and 6, so row r of the part is row r + 4 of the whole. In the 8-bit forms
    // the part must start at its own scales as well as at its own bytes. Nothing is recomputed, so
    // the values must be equal, not just close.
    const WeightMatrix part = rowRange(w.matrix, 4, 3);
    ASSERT_EQ(part.rows, 3);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 70; ++c) EXPECT_EQ(ref::weightAt(part, r, c), ref::weightAt(w.matrix, r + 4, c));
  }
}

TEST(Matmul, FastGemmMatchesTheReference) {
  for (const KernelSet* set : supportedKernels()) {
    const KernelSet& best = *set;
    struct Case {
      int m, n, k;
      bool transposeB;
      float alpha, beta;
    };
    // The betas cover ignoring the old contents of c (0), adding to them (1) and scaling them
    // (0.5), and b is given both plain and transposed.
    const Case cases[] = {
        {1, 1, 1, false, 1, 0}, {5, 7, 3, true, 0.5f, 0}, {17, 33, 64, false, 1, 1}, {64, 65, 9, true, 0.125f, 0.5f}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + "x" + std::to_string(c.k) +
                   (c.transposeB ? " transposed" : ""));
      // A transposed b is stored as n rows of k values. For m 5, n 7, k 3 transposed, ldb is 3 + 2
      // = 5 and b holds 7 * 5 = 35 floats.
      const std::int64_t lda = c.k + 1, ldb = (c.transposeB ? c.k : c.n) + 2, ldc = c.n + 3;
      std::vector<float> a(static_cast<std::size_t>(c.m * lda)),
          b(static_cast<std::size_t>((c.transposeB ? c.n : c.k) * ldb));
      for (std::size_t i = 0; i < a.size(); ++i) a[i] = pseudo(i, 4);
      for (std::size_t i = 0; i < b.size(); ++i) b[i] = pseudo(i, 5);
      std::vector<float> want(static_cast<std::size_t>(c.m * ldc));
      for (std::size_t i = 0; i < want.size(); ++i) want[i] = pseudo(i, 6);
      // Must be copied before the reference runs, because gemm reads c as well as writing it, and
      // both sides need the same starting values. The padding is copied too, so a stray write
      // there counts as error.
      std::vector<float> got = want;
      GemmArgs g{c.m, c.n, c.k, a.data(), lda, b.data(), ldb, c.transposeB, want.data(), ldc, c.alpha, c.beta};
      referenceKernels().gemm(g);
      g.c = got.data();
      best.gemm(g);
      EXPECT_LT(nmse(want, got), 1e-10);
    }
  }
}

TEST(Matmul, HalfConversionsAgreeBitForBit) {
  for (const KernelSet* set : supportedKernels()) {
    SCOPED_TRACE(kernelName(*set));
    const KernelSet& best = *set;
    // Every 16-bit pattern but NaNs (whose payload the instructions may quieten differently).
    std::vector<std::uint16_t> all;
    // An exponent of all ones with a nonzero fraction is a NaN: 0x7C00, infinity, is kept and
    // 0x7E00 is left out. That removes 2 * 1023 patterns and leaves 63490.
    for (std::uint32_t b = 0; b < 0x10000; ++b)
      if ((b & 0x7C00u) != 0x7C00u || (b & 0x3FFu) == 0) all.push_back(static_cast<std::uint16_t>(b));
    std::vector<float> want(all.size()), got(all.size());
    referenceKernels().halfToFloat(all.data(), want.data(), all.size());
    best.halfToFloat(all.data(), got.data(), all.size());
    // Compared as bytes, because a float comparison would take -0 and 0 as equal.
    EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0);

    // Halfway cases, subnormals, overflow to infinity, an odd count for the tail.
    std::vector<float> values{0.0f,
                              -0.0f,
                              1.0f,
                              1.0f + 1.0f / 2048,
                              1.0f + 3.0f / 2048,
                              65504.0f,
                              65520.0f,
                              1e9f,
                              -1e9f,
                              6e-8f,
                              3e-8f,
                              2.9e-8f,
                              1e-5f,
                              -1e-5f,
                              0.1f,
                              3.14159f,
                              1e-30f};
    // The factor reaches past 65504, the largest finite half, so some of these values overflow as
    // well. With the 17 values above, the count is 1017, which is one more than a multiple of 8.
    for (std::size_t i = 0; i < 1000; ++i) values.push_back(pseudo(i, 7) * 70000.0f);
    std::vector<std::uint16_t> h1(values.size()), h2(values.size());
    referenceKernels().floatToHalf(values.data(), h1.data(), values.size());
    best.floatToHalf(values.data(), h2.data(), values.size());
    EXPECT_EQ(h1, h2);
  }
}

}  // namespace
}  // namespace quindle::platform::ml::kernels
