// The many-row exact 8-bit products on AVX2 against plain integer sums, over shapes with every kind of
// tail and values at the ends of the 8-bit range.
#include "platform/ml/kernels/x86/Avx2Int8Matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ml/kernels/x86/Avx2Int8Vector.h"
#include "tests/platform/ml/CappedRun.h"

namespace quindle::platform::ml::kernels::x86 {
namespace {

struct Values {
  const char* name;
  int (*x)(int row, int col);
  int (*w)(int row, int col);
};

// Extremes where a pair of products summed in 16 bits saturates (127 · 127 · 2 > 32767 once an operand
// is offset by 128), signs a lost sign would flip, zeros, and a spread of everything in between.
const Values kValues[] = {
    {"+127 by +127", [](int, int) { return 127; }, [](int, int) { return 127; }},
    {"-127 by +127", [](int, int) { return -127; }, [](int, int) { return 127; }},
    {"+127 by -127", [](int, int) { return 127; }, [](int, int) { return -127; }},
    {"-127 by -127", [](int, int) { return -127; }, [](int, int) { return -127; }},
    {"-128 by -127", [](int, int) { return -128; }, [](int, int) { return -127; }},
    {"spread with zeros", [](int r, int c) { return c % 7 == 0 ? 0 : (r * 13 + c * 5) % 255 - 127; },
     [](int r, int c) { return (r * 31 + c * 7) % 255 - 127; }},
};

TEST(Avx2Int8Matrix, SumsEveryShapeExactlyAtFullRange) {
  if (!avx2Int8Supported()) GTEST_SKIP() << "no AVX2 here";
  struct Shape {
    int m, n, k;
  };
  // Rows off the groups of six, outputs off the blocks of 16, depths off the pairs and quads; depths over
  // several passes of the widened weight, one of them an encoder depth whose all-127 sums pass 2²⁴ (so
  // float sums would not be exact).
  const Shape shapes[] = {{1, 1, 1},    {2, 15, 3},   {3, 16, 4},    {5, 17, 5},    {7, 40, 67},
                          {4, 33, 200}, {33, 16, 64}, {9, 24, 1280}, {6, 18, 5120}, {13, 32, 1027}};
  for (const auto& v : kValues) {
    for (const auto& s : shapes) {
      SCOPED_TRACE(std::string(v.name) + " m " + std::to_string(s.m) + " n " + std::to_string(s.n) + " k " +
                   std::to_string(s.k));
      std::vector<std::int8_t> x(static_cast<std::size_t>(s.m) * s.k), w(static_cast<std::size_t>(s.n) * s.k);
      for (int i = 0; i < s.m; ++i)
        for (int c = 0; c < s.k; ++c) x[static_cast<std::size_t>(i) * s.k + c] = static_cast<std::int8_t>(v.x(i, c));
      for (int r = 0; r < s.n; ++r)
        for (int c = 0; c < s.k; ++c) w[static_cast<std::size_t>(r) * s.k + c] = static_cast<std::int8_t>(v.w(r, c));
      std::vector<std::int8_t> packed(matrixWeightBytes(s.n, s.k), 99);
      packMatrixWeight(w.data(), s.n, s.k, packed.data());
      // One sentinel past the sums: nothing may be written beyond them.
      std::vector<std::int32_t> sums(static_cast<std::size_t>(s.m) * s.n + 1, -7);
      matrixProducts(x.data(), s.m, s.k, packed.data(), s.n, sums.data());
      for (int i = 0; i < s.m; ++i)
        for (int r = 0; r < s.n; ++r) {
          std::int64_t want = 0;
          for (int c = 0; c < s.k; ++c)
            want += static_cast<std::int64_t>(x[static_cast<std::size_t>(i) * s.k + c]) *
                    w[static_cast<std::size_t>(r) * s.k + c];
          ASSERT_EQ(sums[static_cast<std::size_t>(i) * s.n + r], want) << "row " << i << " output " << r;
        }
      EXPECT_EQ(sums.back(), -7) << "wrote past the sums";
    }
  }
}

TEST(Avx2Int8Matrix, PadsTheLaidOutWeightWithZeros) {
  struct Case {
    int n, k;
    std::size_t bytes;
  };
  const Case cases[] = {{1, 1, 64}, {16, 4, 64}, {17, 5, 256}, {32, 1280, 32 * 1280}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.k));
    EXPECT_EQ(matrixWeightBytes(c.n, c.k), c.bytes);
    std::vector<std::int8_t> w(static_cast<std::size_t>(c.n) * c.k, 5), packed(c.bytes, 99);
    packMatrixWeight(w.data(), c.n, c.k, packed.data());
    std::size_t fives = 0;
    for (const std::int8_t b : packed) {
      EXPECT_TRUE(b == 5 || b == 0);
      fives += b == 5 ? 1 : 0;
    }
    EXPECT_EQ(fives, w.size());
  }
}

}  // namespace
}  // namespace quindle::platform::ml::kernels::x86
