#include "platform/ml/kernels/Int8Linear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ml/Float16.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Elementwise.h"
#include "tests/platform/ml/CappedRun.h"

namespace quindle::platform::ml::kernels {
namespace {

float pseudo(std::size_t i, int salt) { return static_cast<float>(std::sin(0.731 * static_cast<double>(i) + salt)); }

// A weight [rows, cols] in 16-bit floats whose rows differ in size, as trained channels do, so a scale
// shared across channels would show.
struct HalfWeight {
  std::vector<std::uint16_t> half;
  WeightMatrix matrix;
  HalfWeight(int rows, int cols) : half(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
    for (std::size_t i = 0; i < half.size(); ++i)
      half[i] = floatToHalfBits(pseudo(i, 3) * static_cast<float>(1 + i / static_cast<std::size_t>(cols) % 5));
    matrix = {half.data(), WeightType::f16, rows, cols, cols};
  }
  [[nodiscard]] float at(int r, int c) const {
    return halfBitsToFloat(half[static_cast<std::size_t>(r) * matrix.cols + c]);
  }
};

// The worst error symmetric 8-bit rounding allows in one output: each operand is off by at most half its
// step, so |Σ x w − Σ x̂ ŵ| ≤ Σ (|x| Δw + |w| Δx + Δx Δw) with Δ = step / 2.
double boundOf(const float* x, const HalfWeight& w, int row, int k) {
  double peakX = 0, peakW = 0, sumX = 0, sumW = 0;
  for (int c = 0; c < k; ++c) {
    peakX = std::max(peakX, std::fabs(static_cast<double>(x[c])));
    peakW = std::max(peakW, std::fabs(static_cast<double>(w.at(row, c))));
    sumX += std::fabs(x[c]);
    sumW += std::fabs(w.at(row, c));
  }
  const double dx = peakX / 127 / 2, dw = peakW / 127 / 2;
  return sumX * dw + sumW * dx + k * dx * dw + 1e-4;
}

class Int8LinearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!int8ProductsAvailable()) GTEST_SKIP() << "this processor or system offers no int8 products";
  }
};

TEST_F(Int8LinearTest, StaysWithinTheQuantizationStepOfThePlainProduct) {
  struct Shape {
    int m, n, k;
  };
  // Rows off the 16-row tiles, depths off the 64-byte blocks, odd widths; products tall enough for
  // several tiles of rows, with a short last one.
  const Shape shapes[] = {{1, 17, 5}, {9, 33, 67}, {130, 65, 200}, {301, 7, 129}};
  ThreadPool pool(3);
  enum class Into { store, add, quantized };
  for (const auto& s : shapes) {
    for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
      for (Epilogue e : {Epilogue::none, Epilogue::gelu}) {
        for (Into into : {Into::store, Into::add, Into::quantized}) {
          SCOPED_TRACE("m " + std::to_string(s.m) + " n " + std::to_string(s.n) + " k " + std::to_string(s.k) +
                       (p ? " pool" : "") + (e == Epilogue::gelu ? " gelu" : "") + " into " +
                       std::to_string(static_cast<int>(into)));
          HalfWeight w(s.n, s.k);
          std::vector<float> x(static_cast<std::size_t>(s.m) * s.k), bias(static_cast<std::size_t>(s.n));
          for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 1) * static_cast<float>(1 + i % 3);
          for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = pseudo(i, 2);
          const auto linear = Int8Linear::make(w.matrix);
          ASSERT_NE(linear, nullptr);
          ASSERT_EQ(linear->outputs(), s.n);
          ASSERT_EQ(linear->inputs(), s.k);
          QuantizedRows in, out;
          quantizeRows(x.data(), s.m, s.k, in, p);
          std::vector<float> y(static_cast<std::size_t>(s.m) * s.n, 0.5f);
          Int8Output target{y.data(), into == Into::add, into == Into::quantized ? &out : nullptr};
          linear->apply(in, bias.data(), e, target, p);

          double worst = 0;  // the largest error as a share of its bound
          for (int i = 0; i < s.m; ++i) {
            const float* xi = x.data() + static_cast<std::size_t>(i) * s.k;
            float peakOut = 0;
            std::vector<float> got(static_cast<std::size_t>(s.n));
            for (int j = 0; j < s.n; ++j) {
              const std::size_t at = static_cast<std::size_t>(i) * s.n + j;
              got[static_cast<std::size_t>(j)] = into == Into::quantized
                                                     ? out.row(i)[j] * out.scales[static_cast<std::size_t>(i)]
                                                 : into == Into::add ? y[at] - 0.5f
                                                                     : y[at];
              peakOut = std::max(peakOut, std::fabs(got[static_cast<std::size_t>(j)]));
            }
            for (int j = 0; j < s.n; ++j) {
              double want = bias[static_cast<std::size_t>(j)];
              for (int c = 0; c < s.k; ++c) want += static_cast<double>(xi[c]) * w.at(j, c);
              // GELU moves no two inputs further apart than 1.13 times their distance.
              double bound = boundOf(xi, w, j, s.k) * (e == Epilogue::gelu ? 1.13 : 1.0);
              if (e == Epilogue::gelu) {
                float v = static_cast<float>(want);
                plain::gelu(&v, 1);
                want = v;
              }
              if (into == Into::quantized) bound += peakOut / 127.0 / 2 + 1e-5;
              worst = std::max(worst, std::fabs(got[static_cast<std::size_t>(j)] - want) / bound);
            }
          }
          EXPECT_LE(worst, 1.0);
          // A product that dropped the scales or mixed up rows lands far outside; one that merely rounds
          // should use a fair part of its allowance somewhere, or the bound proves nothing.
          EXPECT_GT(worst, 1e-3);
        }
      }
    }
  }
}

TEST_F(Int8LinearTest, QuantizesEveryStoredFormPerOutputChannel) {
  const int n = 5, k = 70;
  std::vector<float> full(static_cast<std::size_t>(n) * k);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = pseudo(i, 6) * static_cast<float>(1 + i / k);
  std::vector<std::uint16_t> half(full.size()), brain(full.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    full[i] = halfBitsToFloat(floatToHalfBits(full[i]));  // exact in every form below
    half[i] = floatToHalfBits(full[i]);
    brain[i] = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(full[i]) >> 16);
  }
  // 8-bit blocks of 16 columns with their own scales, widened and quantized again per channel.
  std::vector<std::int8_t> bytes(full.size());
  std::vector<float> blockScales(static_cast<std::size_t>(n) * 5);
  for (int r = 0; r < n; ++r)
    for (int b = 0; b < 5; ++b) {
      blockScales[static_cast<std::size_t>(r) * 5 + b] = 0.01f * static_cast<float>(r + b + 1);
      for (int c = b * 16; c < std::min(k, b * 16 + 16); ++c)
        bytes[static_cast<std::size_t>(r) * k + c] = static_cast<std::int8_t>((r * 31 + c * 7) % 255 - 127);
    }
  struct Case {
    const char* name;
    WeightMatrix w;
  };
  const Case cases[] = {
      {"f32", {full.data(), WeightType::f32, n, k, k}},
      {"f16", {half.data(), WeightType::f16, n, k, k}},
      {"bf16-truncated", {brain.data(), WeightType::bf16, n, k, k}},
      {"s8 blocks", {bytes.data(), WeightType::s8, n, k, k, blockScales.data(), 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto linear = Int8Linear::make(c.w);
    ASSERT_NE(linear, nullptr);
    ASSERT_EQ(linear->channelScales().size(), static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
      float peak = 0;
      for (int col = 0; col < k; ++col) {
        const float v =
            c.w.type == WeightType::s8 ? bytes[static_cast<std::size_t>(r) * k + col] * c.w.scaleAt(r, col)
            : c.w.type == WeightType::bf16
                ? std::bit_cast<float>(static_cast<std::uint32_t>(brain[static_cast<std::size_t>(r) * k + col]) << 16)
                : full[static_cast<std::size_t>(r) * k + col];
        peak = std::max(peak, std::fabs(v));
      }
      EXPECT_FLOAT_EQ(linear->channelScales()[static_cast<std::size_t>(r)], peak / 127.0f) << "row " << r;
    }
    // One-hot rows read the weight back column by column: each value within half a step of its channel.
    QuantizedRows in;
    in.resize(k, k);
    std::fill(in.values.begin(), in.values.end(), 0);
    for (int i = 0; i < k; ++i) {
      in.row(i)[i] = 127;
      in.scales[static_cast<std::size_t>(i)] = 1.0f / 127.0f;
    }
    std::vector<float> y(static_cast<std::size_t>(k) * n);
    linear->apply(in, nullptr, Epilogue::none, {y.data()}, nullptr);
    for (int col = 0; col < k; ++col)
      for (int r = 0; r < n; ++r) {
        const float want =
            c.w.type == WeightType::s8 ? bytes[static_cast<std::size_t>(r) * k + col] * c.w.scaleAt(r, col)
            : c.w.type == WeightType::bf16
                ? std::bit_cast<float>(static_cast<std::uint32_t>(brain[static_cast<std::size_t>(r) * k + col]) << 16)
                : full[static_cast<std::size_t>(r) * k + col];
        EXPECT_NEAR(y[static_cast<std::size_t>(col) * n + r], want,
                    linear->channelScales()[static_cast<std::size_t>(r)] * 0.5001f)
            << "row " << r << " column " << col;
      }
  }
}

TEST_F(Int8LinearTest, RejectsRowsOfAnotherWidth) {
  HalfWeight w(8, 40);
  const auto linear = Int8Linear::make(w.matrix);
  ASSERT_NE(linear, nullptr);
  QuantizedRows in;
  in.resize(3, 39);
  std::vector<float> y(3 * 8);
  try {
    linear->apply(in, nullptr, Epilogue::none, {y.data()}, nullptr);
    FAIL() << "rows of 39 values were accepted for 40 inputs";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("39"), std::string::npos) << e.what();
  }
}

TEST_F(Int8LinearTest, APrologueWritesEachTileOfRowsOnceBeforeTheTileReadsIt) {
  const int m = 301, n = 40, k = 72;
  HalfWeight w(n, k);
  const auto linear = Int8Linear::make(w.matrix);
  ASSERT_NE(linear, nullptr);
  std::vector<float> x(static_cast<std::size_t>(m) * k);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 1);
  QuantizedRows ready, lazy;
  quantizeRows(x.data(), m, k, ready, nullptr);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ThreadPool pool(threads);
    std::vector<float> want(static_cast<std::size_t>(m) * n), got(want.size());
    linear->apply(ready, nullptr, Epilogue::gelu, {want.data()}, &pool);
    // Rows left as garbage until the prologue writes them: a tile that read before it would show.
    lazy.resize(m, k);
    std::fill_n(lazy.values.data(), lazy.values.size(), std::int8_t{99});
    std::fill_n(lazy.scales.data(), m, 1e6f);
    std::vector<int> writes(static_cast<std::size_t>(m), 0);
    auto quantize = [&](std::size_t b, std::size_t e, int worker) {
      EXPECT_LT(worker, threads);
      for (std::size_t i = b; i < e; ++i) {
        ++writes[i];
        lazy.scales[i] = quantizeRow(x.data() + i * k, lazy.row(static_cast<int>(i)), static_cast<std::size_t>(k));
      }
    };
    const RowPrologue prologue = quantize;
    linear->apply(lazy, nullptr, Epilogue::gelu, {got.data()}, &pool, &prologue);
    EXPECT_EQ(got, want);
    EXPECT_EQ(writes, std::vector<int>(static_cast<std::size_t>(m), 1));
  }
}

// A consumer handed the rows piece by piece sees exactly what the stored output holds, every row once,
// in aligned pieces, on the worker that made them: from the worker's own scratch without an output, and
// where they lie in the output when one is given.
TEST_F(Int8LinearTest, ASinkTakesEveryFinishedRowOnceInAlignedPieces) {
  const int m = 301, n = 40, k = 72;
  HalfWeight w(n, k);
  const auto linear = Int8Linear::make(w.matrix);
  ASSERT_NE(linear, nullptr);
  std::vector<float> x(static_cast<std::size_t>(m) * k), bias(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 1);
  for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = pseudo(i, 2);
  QuantizedRows in;
  quantizeRows(x.data(), m, k, in, nullptr);
  for (int threads : {1, 3, 8}) {
    for (Epilogue e : {Epilogue::none, Epilogue::gelu}) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(std::to_string(threads) + " threads" + (e == Epilogue::gelu ? " gelu" : "") +
                     (inPlace ? " in place" : ""));
        ThreadPool pool(threads);
        std::vector<float> want(static_cast<std::size_t>(m) * n), got(want.size(), -9.0f);
        linear->apply(in, bias.data(), e, {want.data()}, &pool);
        std::vector<float> stored(want.size(), 3.0f);
        std::vector<int> seen(static_cast<std::size_t>(m), 0);
        auto take = [&](const float* rows, std::size_t b, std::size_t end, int worker) {
          EXPECT_LT(worker, threads);
          EXPECT_EQ(b % kRowPieceRows, 0u);
          EXPECT_LE(end - b, static_cast<std::size_t>(kRowPieceRows));
          if (inPlace) EXPECT_EQ(rows, stored.data() + b * n);
          for (std::size_t i = b; i < end; ++i) {
            ++seen[i];
            std::copy_n(rows + (i - b) * n, n, got.data() + i * n);
          }
        };
        const RowSink sink = take;
        linear->apply(in, bias.data(), e, {inPlace ? stored.data() : nullptr, false, nullptr, &sink}, &pool);
        EXPECT_EQ(got, want);
        EXPECT_EQ(seen, std::vector<int>(static_cast<std::size_t>(m), 1));
        EXPECT_EQ(stored, inPlace ? want : std::vector<float>(want.size(), 3.0f));
      }
    }
  }
}

// Rows and weights at the ends of the 8-bit range: integer products that sum pairs in 16 bits saturate
// here (two products of 127 · 127 are past 32767 once a row goes in offset by 128), and a row offset
// whose correction is wrong is off by thousands. With unit scales every sum is an exact float.
TEST_F(Int8LinearTest, SumsFullRangeRowsAndWeightsExactly) {
  const int n = 24, k = 1280, m = 40;
  std::vector<float> weight(static_cast<std::size_t>(n) * k);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < k; ++c) {
      const int v = r % 3 == 0 ? 127 : r % 3 == 1 ? -127 : (r * 31 + c * 7) % 255 - 127;
      weight[static_cast<std::size_t>(r) * k + c] = static_cast<float>(c == 0 ? 127 : v);  // peak 127: scale 1
    }
  const auto linear = Int8Linear::make({weight.data(), WeightType::f32, n, k, k});
  ASSERT_NE(linear, nullptr);
  QuantizedRows in;
  in.resize(m, k);
  for (int i = 0; i < m; ++i) {
    in.scales[static_cast<std::size_t>(i)] = 1.0f;
    for (int c = 0; c < k; ++c)
      in.row(i)[c] = static_cast<std::int8_t>(i % 4 == 0 ? 127 : i % 4 == 1 ? -127 : (i * 13 + c * 5) % 255 - 127);
  }
  std::vector<float> got(static_cast<std::size_t>(m) * n);
  linear->apply(in, nullptr, Epilogue::none, {got.data()}, nullptr);
  for (int i = 0; i < m; ++i)
    for (int r = 0; r < n; ++r) {
      std::int64_t want = 0;
      for (int c = 0; c < k; ++c)
        want += static_cast<std::int64_t>(in.row(i)[c]) *
                static_cast<std::int64_t>(weight[static_cast<std::size_t>(r) * k + c]);
      ASSERT_EQ(got[static_cast<std::size_t>(i) * n + r], static_cast<float>(want)) << "row " << i << " output " << r;
    }
}

TEST_F(Int8LinearTest, OneWeightServesConcurrentCallers) {
  // Callers with pools of their own share the weight and the compiled products.
  HalfWeight w(96, 80);
  const auto linear = Int8Linear::make(w.matrix);
  ASSERT_NE(linear, nullptr);
  const int m = 200;
  std::vector<float> x(static_cast<std::size_t>(m) * 80);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 9);
  QuantizedRows in;
  quantizeRows(x.data(), m, 80, in, nullptr);
  std::vector<float> alone(static_cast<std::size_t>(m) * 96);
  linear->apply(in, nullptr, Epilogue::none, {alone.data()}, nullptr);
  std::vector<std::vector<float>> results(4, std::vector<float>(alone.size()));
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      ThreadPool pool(2);
      for (int round = 0; round < 5; ++round)
        linear->apply(in, nullptr, Epilogue::none, {results[static_cast<std::size_t>(c)].data()}, &pool);
    });
  for (auto& t : callers) t.join();
  // Integer sums do not depend on how the work was cut.
  for (const auto& r : results) EXPECT_EQ(r, alone);
}

TEST(QuantizeRow, MapsThePeakTo127AndRoundsToNearest) {
  struct Case {
    const char* name;
    std::vector<float> row;
    float scale;
    std::vector<int> values;
  };
  std::vector<float> longRow(37, 0.0f);  // a full vector and a tail
  longRow[3] = -2.54f;
  longRow[36] = 1.26f;
  longRow[20] = 0.0101f;
  std::vector<int> longValues(37, 0);
  longValues[3] = -127;
  longValues[36] = 63;
  longValues[20] = 1;  // 0.505 → 1
  const Case cases[] = {
      {"zeros", {0.0f, 0.0f, 0.0f}, 0.0f, {0, 0, 0}},
      {"one value", {-3.0f}, 3.0f / 127, {-127}},
      {"halves", {127.0f, 0.5f, 1.5f, -2.5f, 0.49f}, 1.0f, {127, 0, 2, -2, 0}},
      {"long", longRow, 2.54f / 127, longValues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int8_t> q(c.row.size(), 99);
    EXPECT_FLOAT_EQ(quantizeRow(c.row.data(), q.data(), c.row.size()), c.scale);
    EXPECT_EQ(std::vector<int>(q.begin(), q.end()), c.values);
  }
}

TEST(QuantizeRow, GivesZerosForARowItCannotScale) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const std::vector<float>& row :
       {std::vector<float>{1.0f, inf, -2.0f}, std::vector<float>{std::nanf(""), 0.0f}}) {
    std::vector<std::int8_t> q(row.size(), 99);
    const float scale = quantizeRow(row.data(), q.data(), row.size());
    EXPECT_TRUE(std::isfinite(scale));
    for (std::int8_t v : q) EXPECT_LE(std::abs(static_cast<int>(v)), 127);
  }
}

}  // namespace
}  // namespace quindle::platform::ml::kernels
