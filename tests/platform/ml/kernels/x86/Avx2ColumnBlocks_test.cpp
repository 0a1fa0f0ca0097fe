// How the AVX2 kernels cut a many-row product's outputs into blocks for the threads: every output in
// exactly one block, and no thread left with a block more than the others at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ml/kernels/x86/Avx2Kernels.h"

namespace quindle::platform::ml::kernels::x86 {
namespace {

TEST(Avx2ColumnBlocks, CoverEveryOutputOnceInEvenShares) {
  struct Case {
    int outputs, threads;
  };
  // The encoder's widths of every Whisper size on 1, 2, 8 and odd thread counts, and widths smaller than
  // one block per thread.
  const Case cases[] = {{1280, 2}, {3840, 2}, {5120, 2}, {1280, 8}, {3840, 8}, {5120, 8}, {384, 2},
                        {1536, 3}, {4608, 6}, {1024, 1}, {20, 4},   {8, 8},    {1, 2},    {51866, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.outputs) + " outputs on " + std::to_string(c.threads) + " threads");
    const ColumnBlocks cut = columnBlocks(c.outputs, c.threads);
    ASSERT_GT(cut.count, 0);
    EXPECT_EQ(cut.width % 8, 0);
    EXPECT_LE(cut.width, 512);
    // Every block holds outputs, and together they hold them all.
    EXPECT_GE(cut.width * cut.count, c.outputs);
    EXPECT_LT(cut.width * (cut.count - 1), c.outputs);
    // Dealt out in turn, the blocks give no thread more than its even share, give or take the rounding
    // of each of its blocks to 8 (five blocks of 256 for 1280 outputs on two threads left one with 768).
    if (c.outputs >= 8 * c.threads) {
      std::vector<int> share(static_cast<std::size_t>(c.threads), 0);
      for (int b = 0; b < cut.count; ++b)
        share[static_cast<std::size_t>(b % c.threads)] += std::min(cut.width, c.outputs - b * cut.width);
      const int even = (c.outputs + c.threads - 1) / c.threads, rounds = (cut.count + c.threads - 1) / c.threads;
      EXPECT_LE(*std::max_element(share.begin(), share.end()), even + 8 * rounds)
          << "blocks " << cut.count << " of " << cut.width;
    }
  }
}

}  // namespace
}  // namespace quindle::platform::ml::kernels::x86
