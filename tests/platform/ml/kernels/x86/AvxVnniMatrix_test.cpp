// The many-row 8-bit products with AVX-VNNI against plain integer sums, over shapes with every kind of tail
// (rows off the tiles of six, outputs off the blocks of 16, depths off the quads and off the passes of
// depth) and values at both ends of the 8-bit range.
#include "platform/ml/kernels/x86/AvxVnniMatrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ml/kernels/x86/Avx2Int8Matrix.h"
#include "platform/ml/kernels/x86/Avx2Int8Vector.h"
#include "tests/platform/ml/CappedRun.h"

namespace quindle::platform::ml::kernels::x86 {
namespace {

struct Values {
  const char* name;
  int (*x)(int row, int col);
  int (*w)(int row, int col);
};

// The rows go in offset by 128, so -128 (which the offset makes 0) and 127 (255) are the rows' ends; the
// weights' column sums come off again, so a weight of one sign throughout shows a wrong offset at once.
const Values kValues[] = {
    {"+127 by +127", [](int, int) { return 127; }, [](int, int) { return 127; }},
    {"-128 by +127", [](int, int) { return -128; }, [](int, int) { return 127; }},
    {"+127 by -127", [](int, int) { return 127; }, [](int, int) { return -127; }},
    {"-128 by -127", [](int, int) { return -128; }, [](int, int) { return -127; }},
    {"spread with zeros", [](int r, int c) { return c % 7 == 0 ? 0 : (r * 13 + c * 5) % 256 - 128; },
     [](int r, int c) { return (r * 31 + c * 7) % 255 - 127; }},
};

struct Shape {
  int m, n, k;
};

void expectExact(const Values& v, const Shape& s) {
  std::vector<std::int8_t> x(static_cast<std::size_t>(s.m) * s.k), w(static_cast<std::size_t>(s.n) * s.k);
  for (int i = 0; i < s.m; ++i)
    for (int c = 0; c < s.k; ++c) x[static_cast<std::size_t>(i) * s.k + c] = static_cast<std::int8_t>(v.x(i, c));
  for (int r = 0; r < s.n; ++r)
    for (int c = 0; c < s.k; ++c) w[static_cast<std::size_t>(r) * s.k + c] = static_cast<std::int8_t>(v.w(r, c));
  std::vector<std::int8_t> packed(matrixWeightBytes(s.n, s.k), 99);
  packMatrixWeight(w.data(), s.n, s.k, packed.data());
  std::vector<std::int32_t> offsets(static_cast<std::size_t>(s.n));
  matrixRowOffsets(w.data(), s.n, s.k, offsets.data());
  // One sentinel past the sums: nothing may be written beyond them.
  std::vector<std::int32_t> sums(static_cast<std::size_t>(s.m) * s.n + 1, -7);
  matrixProductsVnni(x.data(), s.m, s.k, packed.data(), offsets.data(), s.n, sums.data());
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

TEST(AvxVnniMatrix, SumsEveryShapeExactlyAtFullRange) {
  if (!avxVnniSupported()) GTEST_SKIP() << "no AVX-VNNI here, or capped below it";
  // One quad, odd and even quad counts, a depth of one pass and one past it (1025), the encoder's depths
  // (1280 in two passes, 5120 in five); rows of one tile, one past it and many; outputs of one block, off
  // it, and several.
  const Shape shapes[] = {{1, 1, 1},      {2, 15, 3},    {6, 16, 4},    {7, 17, 5},    {5, 40, 67},  {12, 33, 200},
                          {13, 16, 1024}, {6, 32, 1025}, {9, 24, 1280}, {8, 18, 5120}, {130, 48, 96}};
  for (const auto& v : kValues) {
    for (const auto& s : shapes) {
      SCOPED_TRACE(std::string(v.name) + " m " + std::to_string(s.m) + " n " + std::to_string(s.n) + " k " +
                   std::to_string(s.k));
      expectExact(v, s);
    }
  }
}

}  // namespace
}  // namespace quindle::platform::ml::kernels::x86
