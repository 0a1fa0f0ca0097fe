// The decoder's integer one-row products on 256-bit registers against plain integer sums and against the
// reference kernels' rounded-input products, in every form the processor allows under the cap.
#include "platform/ml/kernels/x86/Avx2Int8Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/Matmul.h"
#include "tests/platform/ml/CappedRun.h"

namespace quindle::platform::ml::kernels::x86 {
namespace {

float pseudo(std::size_t i, int salt) { return static_cast<float>(std::sin(0.731 * static_cast<double>(i) + salt)); }

std::vector<BytePairs> formsHere() {
  std::vector<BytePairs> forms;
  if (avx2Int8Supported()) forms.push_back(BytePairs::maddubs);
  if (avxVnniSupported()) forms.push_back(BytePairs::vnni);
  return forms;
}

const char* nameOf(BytePairs kind) { return kind == BytePairs::vnni ? "vnni" : "maddubs"; }

// 8-bit weights [rows, cols] in a row stride wider than the row, with unit scales (per row or per line).
struct Bytes {
  std::vector<std::int8_t> values;
  std::vector<float> scales;
  WeightMatrix matrix;
  Bytes(int rows, int cols, int block, int (*value)(int row, int col))
      : values(static_cast<std::size_t>(rows) * (cols + 64), 99) {
    const int stride = cols + 64;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        values[static_cast<std::size_t>(r) * stride + c] = static_cast<std::int8_t>(value(r, c));
    matrix = {values.data(), WeightType::s8, rows, cols, stride, nullptr, block};
    scales.assign(static_cast<std::size_t>(rows) * matrix.scaleBlocks(), 1.0f);
    matrix.scales = scales.data();
  }
};

// Rows and x at the ends of the 8-bit range: a pair of byte products summed in 16 bits is past 32767 when
// either operand goes in offset by 128, and a lost sign or a dropped line is off by thousands. With unit
// scales each sum is an exact float (the line form stays below 2²⁴ at 1024 columns).
TEST(Avx2Int8Vector, SumsFullRangeRowsExactly) {
  const auto forms = formsHere();
  if (forms.empty()) GTEST_SKIP() << "no AVX2 here";
  struct Case {
    const char* name;
    int (*weight)(int, int);
    int (*x)(int);
  };
  const Case cases[] = {
      {"all +127 by all +127", [](int, int) { return 127; }, [](int) { return 127; }},
      {"all -127 by all +127", [](int, int) { return -127; }, [](int) { return 127; }},
      {"all +127 by all -127", [](int, int) { return 127; }, [](int) { return -127; }},
      {"mixed signs and zeros", [](int r, int c) { return (r * 31 + c * 7) % 255 - 127; },
       [](int c) { return c % 5 == 0 ? 0 : (c * 13) % 255 - 127; }},
      {"alternating extremes", [](int r, int c) { return (r + c) % 2 == 0 ? 127 : -127; },
       [](int c) { return c % 3 == 0 ? -127 : 127; }},
  };
  for (const BytePairs kind : forms) {
    for (const int block : {0, 64}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nameOf(kind)) + " block " + std::to_string(block) + " " + c.name);
        const int rows = 21, cols = block == 0 ? 5120 : 1024;
        Bytes w(rows, cols, block, c.weight);
        RoundedVector x;
        x.values.resize(static_cast<std::size_t>(cols));
        x.magnitudes.resize(x.values.size());
        for (int k = 0; k < cols; ++k) {
          x.values[static_cast<std::size_t>(k)] = static_cast<std::int8_t>(c.x(k));
          x.magnitudes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(std::abs(c.x(k)));
        }
        x.scale = 1.0f;
        ASSERT_TRUE(vectorProductsTake(w.matrix));
        // Rows from the middle of the weight, and nothing written outside them.
        std::vector<float> y(static_cast<std::size_t>(rows) + 1, -5.0f);
        vectorProducts(x, w.matrix, nullptr, y.data(), 3, static_cast<std::size_t>(rows), kind);
        for (int r = 3; r < rows; ++r) {
          std::int64_t want = 0;
          for (int k = 0; k < cols; ++k) want += static_cast<std::int64_t>(c.weight(r, k)) * c.x(k);
          ASSERT_EQ(y[static_cast<std::size_t>(r - 3)], static_cast<float>(want)) << "row " << r;
        }
        for (std::size_t i = rows - 3; i < y.size(); ++i) EXPECT_EQ(y[i], -5.0f) << "wrote past the rows";
      }
    }
  }
}

// With real scales and biases the products are the reference kernels' rounded-input products, summed in
// another order: the row's and the weight's scales go on as there.
TEST(Avx2Int8Vector, ScalesAsTheReferenceRoundedProducts) {
  const auto forms = formsHere();
  if (forms.empty()) GTEST_SKIP() << "no AVX2 here";
  for (const BytePairs kind : forms) {
    for (const int block : {0, 64}) {
      for (const int cols : {64, 1280, 5120}) {
        SCOPED_TRACE(std::string(nameOf(kind)) + " block " + std::to_string(block) + " cols " + std::to_string(cols));
        const int rows = 37;
        Bytes w(rows, cols, block, [](int r, int c) { return (r * 29 + c * 11) % 255 - 127; });
        for (std::size_t i = 0; i < w.scales.size(); ++i) w.scales[i] = 0.01f + 0.005f * pseudo(i, 8);
        std::vector<float> x(static_cast<std::size_t>(cols)), bias(static_cast<std::size_t>(rows));
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = pseudo(i, 1) * static_cast<float>(1 + i % 4);
        for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = pseudo(i, 2);
        std::vector<float> want(static_cast<std::size_t>(rows)), got(want.size());
        LinearArgs a{x.data(), 1, cols, w.matrix, bias.data(), want.data(), rows, true};
        referenceKernels().linear(a, nullptr);
        RoundedVector r;
        roundVector(x.data(), static_cast<std::size_t>(cols), r);
        vectorProducts(r, w.matrix, bias.data(), got.data(), 0, static_cast<std::size_t>(rows), kind);
        for (int i = 0; i < rows; ++i) {
          // Float sums in two orders differ by a few units of the largest partial sum.
          double magnitude = 0;
          for (int k = 0; k < cols; ++k)
            magnitude +=
                std::fabs(x[static_cast<std::size_t>(k)] * w.values[static_cast<std::size_t>(i) * w.matrix.stride + k] *
                          w.matrix.scaleAt(i, k));
          EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 1e-6 * magnitude + 1e-6)
              << "row " << i;
        }
      }
    }
  }
}

TEST(Avx2Int8Vector, TakesOnlyWholeLinesWithRowOrLineScales) {
  struct Case {
    const char* name;
    WeightType type;
    int cols, block;
    bool taken;
  };
  const Case cases[] = {
      {"row scales", WeightType::s8, 1280, 0, true},         {"line scales", WeightType::s8, 64, 64, true},
      {"short row", WeightType::s8, 60, 0, false},           {"ragged row", WeightType::s8, 1290, 0, false},
      {"16-column blocks", WeightType::s8, 1280, 16, false}, {"32-column blocks", WeightType::s8, 1280, 32, false},
      {"16-bit weights", WeightType::f16, 1280, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WeightMatrix w{nullptr, c.type, 4, c.cols, c.cols, nullptr, c.block};
    EXPECT_EQ(vectorProductsTake(w), c.taken);
  }
}

TEST(Avx2Int8Vector, LeavesManyRowProductsToOthers) {
  if (!avx2Int8Supported()) GTEST_SKIP() << "no AVX2 here";
  Bytes w(8, 64, 0, [](int r, int c) { return r - c % 7; });
  std::vector<float> x(128, 0.5f), y(16, -1.0f);
  LinearArgs a{x.data(), 2, 64, w.matrix, nullptr, y.data(), 8, true};
  EXPECT_FALSE(linearRoundedVector(a, nullptr));
  EXPECT_EQ(y, std::vector<float>(16, -1.0f));
  a.m = 1;
  EXPECT_TRUE(linearRoundedVector(a, nullptr));
}

}  // namespace
}  // namespace quindle::platform::ml::kernels::x86
