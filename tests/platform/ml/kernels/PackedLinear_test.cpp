/*
 * Tests PackedLinear, which packs a stored weight once and then multiplies any number of rows by
 * it, together with the bf16 helpers it is used with. A Weight owns the data, make or makeInt8
 * packs its view, and apply or applyBf16 then writes floats, adds into a destination or writes
 * bf16. Results are held to the reference kernels within the error that rounding to bf16 or 8 bits
 * brings, and must match exactly where two routes should do the same arithmetic. Tests that need
 * bf16 products use the fixture, which skips them elsewhere; the others check for what they need
 * themselves.
 */
#include "platform/ml/kernels/PackedLinear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/ml/Float16.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/WeightBuffer.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "tests/platform/ml/CappedRun.h"

namespace quindle::platform::ml::kernels {
namespace {

// The root makes this a plain relative error: want {3, 4} and got {3, 4.5} give sqrt(0.25 / 25) =
// 0.1, and a limit of 1e-2 means one percent. Only want enters the denominator, so the order of
// the arguments matters. The floor covers a want of all zeros, and a NaN in got fails the
// EXPECT_LT checks.
double relativeError(const std::vector<float>& got, const std::vector<float>& want) {
  double num = 0, den = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    num += (static_cast<double>(got[i]) - want[i]) * (static_cast<double>(got[i]) - want[i]);
    den += static_cast<double>(want[i]) * want[i];
  }
  return std::sqrt(num / std::max(den, 1e-30));
}

// A pure function of index and salt with values from -1 to 1, so separate threads and separate
// calls can rebuild the same input.
float pseudo(std::size_t i, int salt) { return static_cast<float>(std::sin(0.731 * static_cast<double>(i) + salt)); }

// A weight [rows, cols] in one of the stored forms; 8-bit rows get their own scales.
struct Weight {
  std::vector<std::uint16_t> half;
  std::vector<float> full;
  std::vector<std::int8_t> bytes;
  std::vector<float> scales;
  // Points into the vectors above and so must not outlive this object. The packing tests and the
  // reference both read the weight through it.
  WeightMatrix matrix;

  Weight(WeightType type, int rows, int cols) {
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // The stride equals cols, so rows lie back to back without padding.
    matrix = {nullptr, type, rows, cols, cols};
    switch (type) {
      case WeightType::f32:
        full.resize(n);
        for (std::size_t i = 0; i < n; ++i) full[i] = pseudo(i, 3);
        matrix.data = full.data();
        break;
      case WeightType::f16:
      case WeightType::bf16:
        half.resize(n);
        // For bf16 the low 16 bits are dropped rather than rounded. The reference reads the same
        // stored value, so this adds nothing to the measured error.
        for (std::size_t i = 0; i < n; ++i)
          half[i] = type == WeightType::f16
                        ? floatToHalfBits(pseudo(i, 3))
                        : static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(pseudo(i, 3)) >> 16);
        matrix.data = half.data();
        break;
      case WeightType::s8:
        bytes.resize(n);
        scales.resize(static_cast<std::size_t>(rows));
        // 37 shares no factor with 255, so the bytes run through every value from -127 to 127
        // before repeating: index 0 gives -127, and index 7 gives 259 % 255 - 127 = -123.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::int8_t>(static_cast<int>(i * 37 % 255) - 127);
        // Scales cycle from 0.001 to 0.007 over seven rows, so neighbouring rows differ and a
        // scale applied to the wrong row is noticed.
        for (int r = 0; r < rows; ++r) scales[static_cast<std::size_t>(r)] = 0.001f * static_cast<float>(r % 7 + 1);
        matrix.data = bytes.data();
        matrix.scales = scales.data();
        break;
    }
  }
};

class PackedLinearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so tests on this fixture may expect make
    // to return a product.
    if (!packedProductsAvailable()) GTEST_SKIP() << "this processor or system offers no bf16 products";
  }
};

TEST_F(PackedLinearTest, MatchesTheReferenceForEveryWeightFormAndShape) {
  ThreadPool pool(3);
  struct Shape {
    int m, n, k;
  };
  // Row counts below, at and above the split over workers; widths off every vector and block size.
  const Shape shapes[] = {{1, 17, 5}, {9, 33, 16}, {40, 130, 67}, {257, 64, 129}, {1500, 96, 200}, {300, 600, 70}};
  for (WeightType type : {WeightType::f16, WeightType::bf16, WeightType::f32, WeightType::s8}) {
    for (const auto& s : shapes) {
      for (bool withBias : {false, true}) {
        for (Epilogue epilogue : {Epilogue::none, Epilogue::gelu}) {
          SCOPED_TRACE("type " + std::to_string(static_cast<int>(type)) + " m " + std::to_string(s.m) + " n " +
                       std::to_string(s.n) + " k " + std::to_string(s.k) + (withBias ? " bias" : "") +
                       (epilogue == Epilogue::gelu ? " gelu" : ""));
          Weight w(type, s.n, s.k);
          std::vector<float> x(static_cast<std::size_t>(s.m) * s.k), bias(static_cast<std::size_t>(s.n));
          for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 1);
          for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = pseudo(i, 2);
          // The -7 fill makes an output that apply leaves unwritten stand out, instead of passing
          // as a small value.
          std::vector<float> want(static_cast<std::size_t>(s.m) * s.n), got(want.size(), -7.0f);
          LinearArgs a{x.data(), s.m, s.k, w.matrix, withBias ? bias.data() : nullptr, want.data(), s.n};
          referenceKernels().linear(a, nullptr);
          // The reference linear has no epilogue, so the activation is applied to its result
          // afterwards. The packed product does both in one call.
          if (epilogue == Epilogue::gelu) plain::gelu(want.data(), want.size());
          const auto packed = PackedLinear::make(w.matrix);
          ASSERT_NE(packed, nullptr);
          EXPECT_EQ(packed->outputs(), s.n);
          EXPECT_EQ(packed->inputs(), s.k);
          // No strides are passed: rows of x are k floats apart and rows of the result n floats
          // apart, which is why the reference arguments above use k and n as strides.
          packed->apply(x.data(), s.m, withBias ? bias.data() : nullptr, got.data(), epilogue, &pool);
          // bf16 operands carry 8 significant bits; the sums are fp32.
          EXPECT_LT(relativeError(got, want), 1e-2);
        }
      }
    }
  }
}

TEST_F(PackedLinearTest, ReadsBf16RowsAddsIntoTheDestinationOrWritesBf16) {
  // Puts the 16 bits back as the upper half of a float, which is exact: 0x3F80 becomes 0x3F800000,
  // which is 1.0.
  auto widened = [](std::uint16_t h) { return std::bit_cast<float>(static_cast<std::uint32_t>(h) << 16); };
  struct Case {
    const char* name;
    WeightType type;
    int m;
    bool pool;
  };
  // Enough rows for the library's own threads and for tiles over the pool; 8-bit weights widened per product.
  const Case cases[] = {{"f16 threaded", WeightType::f16, 300, true},
                        {"f16 one thread", WeightType::f16, 70, false},
                        {"s8 widened", WeightType::s8, 130, true}};
  ThreadPool threads(3);
  const int n = 96, k = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool* pool = c.pool ? &threads : nullptr;
    Weight w(c.type, n, k);
    std::vector<float> x(static_cast<std::size_t>(c.m) * k), bias(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 1);
    for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = pseudo(i, 2);
    std::vector<std::uint16_t> xb(x.size());
    floatToBf16(x.data(), xb.data(), x.size());
    const auto packed = PackedLinear::make(w.matrix);
    ASSERT_NE(packed, nullptr);
    std::vector<float> plain(static_cast<std::size_t>(c.m) * n), fromBf16(plain.size()), residual(plain.size()),
        summed(plain.size());
    packed->apply(x.data(), c.m, bias.data(), plain.data(), Epilogue::gelu, pool);
    // Float rows are rounded to bf16 first: the same product as from the rounded rows.
    packed->applyBf16(xb.data(), c.m, bias.data(), Epilogue::gelu, {fromBf16.data()}, pool);
    EXPECT_EQ(fromBf16, plain);

    // residual keeps the starting values, because summed is overwritten by the product added into
    // it.
    for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = summed[i] = pseudo(i, 6);
    packed->applyBf16(xb.data(), c.m, bias.data(), Epilogue::gelu, {summed.data(), true}, pool);
    double worst = 0;
    // Each element must be the residual plus the finished product, so gelu applies to the product
    // before the addition and not to the sum. The small limit leaves room for the rounding of that
    // one float addition.
    for (std::size_t i = 0; i < summed.size(); ++i)
      worst = std::max(worst, std::fabs(static_cast<double>(summed[i]) - residual[i] - plain[i]));
    EXPECT_LT(worst, 1e-5);
    std::vector<float> floatSummed = residual;
    // Starting from the same residual, float rows must give exactly the sums that the bf16 rows
    // gave.
    packed->apply(x.data(), c.m, bias.data(), Epilogue::gelu, {floatSummed.data(), true}, pool);
    EXPECT_EQ(floatSummed, summed);

    std::vector<std::uint16_t> out16(plain.size());
    // With a bf16 destination the float pointer is null and nothing is added.
    packed->applyBf16(xb.data(), c.m, bias.data(), Epilogue::gelu, {nullptr, false, out16.data()}, pool);
    std::vector<float> out(plain.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = widened(out16[i]);
    // One more rounding to 8 significant bits.
    EXPECT_LT(relativeError(out, plain), 8e-3);
    // An error of exactly zero would mean the result had not been rounded at all. Rounding to
    // nearest with 8 significant bits is off by at most 2^-8, about 0.0039, for normal values,
    // which is well inside the limit above.
    EXPECT_GT(relativeError(out, plain), 0.0);
  }
}

TEST_F(PackedLinearTest, OneWeightServesConcurrentCallersAndAnyRowCount) {
  Weight w(WeightType::f16, 80, 48);
  const auto packed = PackedLinear::make(w.matrix);
  ASSERT_NE(packed, nullptr);
  std::vector<std::thread> callers;
  // Starts at 1.0, so a caller that stores no result fails the check. Each thread writes only its
  // own element, so no lock is needed.
  std::vector<double> errors(4, 1.0);
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      // The callers use 33, 83, 133 and 183 rows at the same time on one packed weight, so nothing
      // in it may depend on the row count of a single call.
      const int m = 33 + 50 * c;
      std::vector<float> x(static_cast<std::size_t>(m) * 48), want(static_cast<std::size_t>(m) * 80), got(want.size());
      // The caller's number is the salt, so each caller has its own input, and results mixed up
      // between threads would not match.
      for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, c);
      referenceKernels().linear({x.data(), m, 48, w.matrix, nullptr, want.data(), 80}, nullptr);
      // Callers with pools of their own compete for the library's threads; the others run alone.
      std::unique_ptr<ThreadPool> pool = c % 2 == 1 ? std::make_unique<ThreadPool>(2) : nullptr;
      // The rounds write the same buffer again, and the error is taken from what the last one
      // leaves there.
      for (int round = 0; round < 3; ++round)
        packed->apply(x.data(), m, nullptr, got.data(), Epilogue::none, pool.get());
      errors[static_cast<std::size_t>(c)] = relativeError(got, want);
    });
  }
  // All threads must have finished before errors is read, and the joins also keep w and packed
  // alive for as long as the callers use them.
  for (auto& t : callers) t.join();
  for (double e : errors) EXPECT_LT(e, 1e-2);
}

// A layer's query, key and value weights go into one product straight from where they are stored; the
// product must be the one of the matrix they make stacked, to the bit, whichever scratch the packing used.
TEST_F(PackedLinearTest, StackedPartsPackAsTheMatrixTheyMakeTogether) {
  ThreadPool pool(3);
  const int m = 70, k = 67;
  // One bias per stacked output: 5 + 17 + 9 = 31.
  std::vector<float> x(static_cast<std::size_t>(m) * k), bias(31);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 1);
  for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = pseudo(i, 2);
  auto product = [&](const PackedLinear& p) {
    std::vector<float> y(static_cast<std::size_t>(m) * static_cast<std::size_t>(p.outputs()));
    p.apply(x.data(), m, bias.data(), y.data(), Epilogue::none, &pool);
    return y;
  };
  WeightBuffer scratch(64);  // smaller than any plain copy below: grown on first use, then reused
  // The 8-bit form is left out, because make refuses stacked 8-bit parts, as the StackedShape test
  // below expects.
  for (WeightType type : {WeightType::f16, WeightType::bf16, WeightType::f32}) {
    SCOPED_TRACE("type " + std::to_string(static_cast<int>(type)));
    Weight whole(type, 31, k);
    // The parts are rows 0 to 4, 5 to 21 and 22 to 30 of the whole, without gap or overlap, so
    // stacking them in this order gives the whole matrix again.
    const WeightMatrix parts[] = {rowRange(whole.matrix, 0, 5), rowRange(whole.matrix, 5, 17),
                                  rowRange(whole.matrix, 22, 9)};
    const auto want = product(*PackedLinear::make(whole.matrix));
    const auto stacked = PackedLinear::make(parts, &scratch);
    ASSERT_NE(stacked, nullptr);
    EXPECT_EQ(stacked->outputs(), 31);
    EXPECT_EQ(stacked->inputs(), k);
    // Equality is exact on purpose: both products go through the same rows, bias and pool, so a
    // difference can only come from the packing.
    EXPECT_EQ(product(*stacked), want);
    if (int8ProductsAvailable()) {
      const auto int8Whole = PackedLinear::makeInt8(whole.matrix);
      const auto int8Stacked = PackedLinear::makeInt8(parts, &scratch);
      ASSERT_NE(int8Stacked, nullptr);
      // The scales are compared on their own first, so a part quantized with other scales is
      // reported as that and not just as a wrong product.
      EXPECT_EQ(int8Stacked->int8()->channelScales(), int8Whole->int8()->channelScales());
      EXPECT_EQ(product(*int8Stacked), product(*int8Whole));
    }
  }
}

// Stacking adds up the rows, here 4 + 3 = 7, and keeps the common column count. No parts at all
// gives no shape rather than an error, while parts that differ in columns or stored type throw.
TEST(StackedShape, PartsMustShareTheirColumnsAndStoredForm) {
  Weight a(WeightType::f16, 4, 16), b(WeightType::f16, 3, 16), narrow(WeightType::f16, 3, 8);
  Weight wide(WeightType::f32, 3, 16);
  const WeightMatrix same[] = {a.matrix, b.matrix};
  // Asserted rather than expected, because the next lines read the optional's value.
  ASSERT_TRUE(stackedShape(same).has_value());
  EXPECT_EQ(stackedShape(same)->rows, 7);
  EXPECT_EQ(stackedShape(same)->cols, 16);
  EXPECT_FALSE(stackedShape({}).has_value());
  const WeightMatrix otherColumns[] = {a.matrix, narrow.matrix};
  EXPECT_THROW((void)stackedShape(otherColumns), ModelError);
  const WeightMatrix otherForm[] = {a.matrix, wide.matrix};
  EXPECT_THROW((void)stackedShape(otherForm), ModelError);
  Weight q8(WeightType::s8, 4, 16), k8(WeightType::s8, 4, 16);
  const WeightMatrix eightBit[] = {q8.matrix, k8.matrix};
  // The refusal of stacked 8-bit parts is checked only where bf16 products exist, since make may
  // return null elsewhere.
  if (packedProductsAvailable()) {
    EXPECT_THROW((void)PackedLinear::make(eightBit), ModelError);
  }
}

TEST(PackedLinearInt8, QuantizesFloatRowsItselfAndHoldsOneByteAWeight) {
  if (!int8ProductsAvailable()) GTEST_SKIP() << "this processor or system offers no int8 products";
  ThreadPool pool(3);
  // Whole blocks of the library's layout (64 outputs by 64 inputs), so its size is the weight's own.
  const int m = 150, n = 128, k = 192;
  Weight w(WeightType::f16, n, k);
  std::vector<float> x(static_cast<std::size_t>(m) * k), bias(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 1);
  for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = pseudo(i, 2);
  std::vector<float> want(static_cast<std::size_t>(m) * n), got(want.size());
  referenceKernels().linear({x.data(), m, k, w.matrix, bias.data(), want.data(), n}, nullptr);
  plain::gelu(want.data(), want.size());
  const auto packed = PackedLinear::makeInt8(w.matrix);
  ASSERT_NE(packed, nullptr);
  ASSERT_NE(packed->int8(), nullptr);
  // The bf16 form, where it exists here (not on processors with AVX-VNNI alone), is no int8 product.
  if (const auto bf16 = PackedLinear::make(w.matrix)) {
    // int8() tells the two forms apart: it is null for a bf16 product and set for one made by
    // makeInt8.
    EXPECT_EQ(bf16->int8(), nullptr);
  }
  // One byte a weight and a scale per output; a 16-bit or widened copy would double it or more.
  EXPECT_GE(packed->bytes(), static_cast<std::size_t>(n) * k);
  // The weight is 128 * 192 = 24576 bytes and the limit 30720, which leaves 6144 bytes for scales
  // and other extras. A 16-bit copy would take 49152.
  EXPECT_LT(packed->bytes(), static_cast<std::size_t>(n) * k * 5 / 4);
  packed->apply(x.data(), m, bias.data(), got.data(), Epilogue::gelu, &pool);
  // Two 8-bit roundings of about 0.4 % each; a lost scale or a mixed-up row is off by order one.
  EXPECT_LT(relativeError(got, want), 2e-2);
  // Added into a residual instead; bf16 rows or a bf16 destination belong to the bf16 form only.
  std::vector<float> summed(got.size(), 1.0f);
  packed->apply(x.data(), m, bias.data(), Epilogue::gelu, {summed.data(), true}, &pool);
  // Since summed started at 1, each element must now be 1 plus the product. A step of 37 shares no
  // factor with the 128 outputs, so the samples reach every output column.
  for (std::size_t i = 0; i < got.size(); i += 37) EXPECT_NEAR(summed[i], 1.0f + got[i], 1e-5f);
  // These buffers have valid sizes, so the calls below have only the unsupported bf16 side to
  // object to. Their contents do not matter.
  std::vector<std::uint16_t> rows16(x.size()), out16(got.size());
  EXPECT_THROW(packed->applyBf16(rows16.data(), m, nullptr, Epilogue::none, {got.data()}, &pool), ModelError);
  EXPECT_THROW(packed->apply(x.data(), m, nullptr, Epilogue::none, {nullptr, false, out16.data()}, &pool), ModelError);
}

TEST_F(PackedLinearTest, Bf16GemmMatchesPlainSumsBothWays) {
  const int m = 37, n = 150, k = 64;
  std::vector<float> a(static_cast<std::size_t>(m) * k), b(static_cast<std::size_t>(k) * n);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = pseudo(i, 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = pseudo(i, 5);
  std::vector<std::uint16_t> a16(a.size()), b16(b.size()), bt16(b.size());
  floatToBf16(a.data(), a16.data(), a.size());
  floatToBf16(b.data(), b16.data(), b.size());
  std::vector<float> bt(b.size());
  // Element (p, j) moves from p * n + j to j * k + p: for p 2 and j 3, from 303 to 194. Each value
  // is rounded on its own, so transposing before rounding gives the same bf16 values as
  // transposing after it.
  for (int p = 0; p < k; ++p)
    for (int j = 0; j < n; ++j) bt[static_cast<std::size_t>(j) * k + p] = b[static_cast<std::size_t>(p) * n + j];
  floatToBf16(bt.data(), bt16.data(), bt.size());
  // The products of the rounded operands are exact in fp32; only the order of the sums differs.
  auto widened = [](std::uint16_t h) { return std::bit_cast<float>(static_cast<std::uint32_t>(h) << 16); };
  // Two 8-bit significands multiply to at most 16 bits, which fits in a float's 24, so the limit
  // of 1e-5 has to cover only the rounding of the sums. want must start at zero because the loop
  // adds into it.
  std::vector<float> want(static_cast<std::size_t>(m) * n, 0.0f), got(want.size()), gotT(want.size());
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j)
      for (int p = 0; p < k; ++p)
        want[static_cast<std::size_t>(i) * n + j] +=
            widened(a16[static_cast<std::size_t>(i) * k + p]) * widened(b16[static_cast<std::size_t>(p) * n + j]);
  bf16Gemm(m, n, k, a16.data(), b16.data(), false, got.data());
  bf16Gemm(m, n, k, a16.data(), bt16.data(), true, gotT.data());
  EXPECT_LT(relativeError(got, want), 1e-5);
  EXPECT_LT(relativeError(gotT, want), 1e-5);
}

TEST(FloatToBf16, RoundsToNearestEvenAndKeepsSpecialValues) {
  // 0x3F808000 lies halfway between 0x3F80 and 0x3F81 and goes to the even 0x3F80, while
  // 0x3F818000 goes up to the even 0x3F82. 0x3F80C000 is past halfway and rounds up to 0x3F81, so
  // plain truncation would fail here.
  const float in[] = {1.0f,
                      -2.5f,
                      std::bit_cast<float>(0x3F808000u),
                      std::bit_cast<float>(0x3F818000u),
                      std::bit_cast<float>(0x3F80C000u),
                      INFINITY,
                      -0.0f};
  const std::uint16_t want[] = {0x3F80, 0xC020, 0x3F80, 0x3F82, 0x3F81, 0x7F80, 0x8000};
  // Long enough for the vector path and a tail.
  std::vector<float> src;
  std::vector<std::uint16_t> expected;
  // Seven copies of seven values make 49 elements. As 7 shares no factor with the power-of-two
  // vector widths, each value lands in a different lane from copy to copy.
  for (int r = 0; r < 7; ++r)
    for (std::size_t i = 0; i < std::size(in); ++i) {
      src.push_back(in[i]);
      expected.push_back(want[i]);
    }
  std::vector<std::uint16_t> got(src.size());
  floatToBf16(src.data(), got.data(), src.size());
  // The results are compared as integers, so the sign of -0.0 has to survive as 0x8000.
  EXPECT_EQ(got, expected);
  // NaN is checked apart because its exact bits are not fixed here, only that it stays a NaN. The
  // start value 0 is not one, so a missing write fails.
  std::uint16_t nan = 0;
  const float qnan = std::nanf("");
  floatToBf16(&qnan, &nan, 1);
  EXPECT_TRUE(std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(nan) << 16)));
}

}  // namespace
}  // namespace quindle::platform::ml::kernels
