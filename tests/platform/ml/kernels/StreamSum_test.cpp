#include "platform/ml/kernels/StreamSum.h"
#include "tests/platform/ml/CappedRun.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace quindle::platform::ml::kernels {
namespace {

TEST(StreamSum, TheProcessorsFormMatchesThePlainLoop) {
  std::vector<unsigned char> bytes(4096 + 127);
  std::mt19937 random(11);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{129},
                              std::size_t{1000}, bytes.size()}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(streamSum(bytes.data(), n), plain::streamSum(bytes.data(), n));
  }
  // The plain loop by its definition: a tail alone is the sum of its bytes.
  EXPECT_EQ(plain::streamSum(bytes.data(), 100), std::accumulate(bytes.begin(), bytes.begin() + 100, std::uint64_t{0}));
}

}  // namespace
}  // namespace quindle::platform::ml::kernels
