/*
 * Checks the integer solver against brute force and the score-based entry point against a table of
 * cases. solve takes a square cost matrix stored row by row and returns a column for each row;
 * maxScoreAssignment takes real scores of any shape, maximises their total and gives -1 to a row
 * left without a column. totalCost measures the solver's answer and the brute-force candidates
 * alike.
 */
#include "diarization/Offline/Clustering/HungarianAssignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <set>

namespace quindle::diarization {
namespace {

using Labels = std::vector<std::int64_t>;

std::int64_t totalCost(const std::vector<std::int64_t>& cost, std::size_t n, const Labels& columns) {
  std::int64_t total = 0;
  for (std::size_t r = 0; r < n; ++r) total += cost[r * n + static_cast<std::size_t>(columns[r])];
  return total;
}

TEST(HungarianAssignment, SolveFindsTheCheapestPermutation) {
  std::mt19937_64 rng(99);
  for (std::size_t n = 1; n <= 6; ++n) {
    for (int trial = 0; trial < 40; ++trial) {
      // Odd trials allow negative costs down to -50, and every third trial, from 0 on, reaches up
      // to 1000000. The others stop at 9, so equal costs, and with them several optimal
      // permutations, come up often.
      std::uniform_int_distribution<std::int64_t> value(trial % 2 ? -50 : 0, trial % 3 ? 9 : 1000000);
      std::vector<std::int64_t> cost(n * n);
      for (auto& c : cost) c = value(rng);
      std::vector<std::int64_t> perm(n);
      // Ascending order is the starting point next_permutation needs to visit all n! orders, 720
      // for n = 6, before it returns false.
      std::iota(perm.begin(), perm.end(), 0);
      std::int64_t best = std::numeric_limits<std::int64_t>::max();
      do {
        best = std::min(best, totalCost(cost, n, perm));
      } while (std::next_permutation(perm.begin(), perm.end()));

      const Labels got = HungarianAssignment::solve(cost, static_cast<std::int64_t>(n));
      SCOPED_TRACE("n = " + std::to_string(n) + ", trial " + std::to_string(trial));
      ASSERT_EQ(got.size(), n);
      EXPECT_EQ(std::set<std::int64_t>(got.begin(), got.end()).size(), n);  // a permutation
      // Costs are compared, not columns, since ties can leave more than one cheapest permutation.
      EXPECT_EQ(totalCost(cost, n, got), best);
    }
  }
  EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
}

// An infinite score ranks lowest, so in that row of the table 0.2 + 0.3 wins with columns {1, 0}.
// In the uneven case the shortest row has two values, so the 5 in the third column is never
// considered.
TEST(HungarianAssignment, MaxScoreAssignmentCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    std::vector<std::vector<double>> scores;
    Labels want;
  } rows[] = {
      {"the best total beats the best single score", {{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},
      {"more rows than columns", {{0.9}, {0.8}}, {0, -1}},
      {"more columns than rows", {{0.1, 0.2, 0.9}}, {2}},
      {"no rows", {}, {}},
      {"rows without columns", {{}, {}}, {-1, -1}},
      {"a row of NaN still gets a column", {{nan, nan}, {0.5, 0.4}}, {1, 0}},
      {"infinite scores count as the lowest", {{inf, 0.2}, {0.3, 0.1}}, {1, 0}},
      {"ties go to the lowest column", {{0.5, 0.5}}, {0}},
      {"scores far beyond any cost range", {{1e300, -1e300}, {-1e300, 1e300}}, {0, 1}},
      {"rows read up to the shortest", {{0.1, 0.9, 5}, {0.9, 0.1}}, {1, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment(row.scores), row.want);
  }
}

TEST(HungarianAssignment, WildScoresNeverOverflowTheCosts) {
  // Extreme and non-finite values mixed: UBSan catches any overflowing conversion or sum.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double big = std::numeric_limits<double>::max();
  const std::vector<std::vector<double>> scores{
      {big, -big, nan}, {-1e300, 1e300, 0.5}, {-big, nan, -std::numeric_limits<double>::infinity()}};
  const Labels got = HungarianAssignment::maxScoreAssignment(scores);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::set<std::int64_t>(got.begin(), got.end()).size(), 3u);
  EXPECT_EQ(got[0], 0);  // the only finite gain; the others are all at the cap
}

}  // namespace
}  // namespace quindle::diarization
