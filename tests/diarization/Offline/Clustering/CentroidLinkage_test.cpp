/*
 * Tests the C entry point for centroid linkage against a slow reference that recomputes each
 * distance after each merge. Both produce four values per merge: the smaller id, the larger id,
 * the distance and the size of the new cluster. Random, inverted and unevenly sized inputs go
 * through both and are compared merge by merge, and a table fixes the status codes and their
 * precedence.
 */
#include "diarization/Offline/Clustering/CentroidLinkage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The definition, computed the slow way: every centroid distance recomputed after every merge.
// Rows of four values, as the entry point writes them.
std::vector<double> bruteForceLinkage(const std::vector<double>& features, std::size_t n, std::size_t dim) {
  // Rows have ids 0 to n - 1, and the cluster made in a given step has id n + step. The ids are
  // doubles because they go straight into the output.
  struct Cluster {
    std::vector<double> centroid;
    double size;
    double id;
  };
  std::vector<Cluster> live;
  for (std::size_t i = 0; i < n; ++i) {
    live.push_back({std::vector<double>(features.begin() + static_cast<std::ptrdiff_t>(i * dim),
                                        features.begin() + static_cast<std::ptrdiff_t>((i + 1) * dim)),
                    1.0, static_cast<double>(i)});
  }
  std::vector<double> rows;
  for (std::size_t step = 0; step + 1 < n; ++step) {
    std::size_t bestA = 0, bestB = 1;
    // Squared distances order the pairs just as well, so the root is taken once, for the output.
    // The strict comparison below keeps the first pair found on a tie.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t a = 0; a < live.size(); ++a) {
      for (std::size_t b = a + 1; b < live.size(); ++b) {
        double s = 0;
        for (std::size_t d = 0; d < dim; ++d) {
          const double e = live[a].centroid[d] - live[b].centroid[d];
          s += e * e;
        }
        if (s < best) {
          best = s;
          bestA = a;
          bestB = b;
        }
      }
    }
    Cluster& a = live[bestA];
    Cluster& b = live[bestB];
    // The centroid is the mean of all rows inside: size 2 at 0.5 with size 1 at 2 gives (2 × 0.5 +
    // 1 × 2) / 3 = 1. It is built before the erasures, which invalidate the references a and b.
    Cluster merged{std::vector<double>(dim), a.size + b.size, static_cast<double>(n + step)};
    for (std::size_t d = 0; d < dim; ++d)
      merged.centroid[d] = (a.size * a.centroid[d] + b.size * b.centroid[d]) / merged.size;
    rows.insert(rows.end(), {std::min(a.id, b.id), std::max(a.id, b.id), std::sqrt(best), merged.size});
    // bestB is greater than bestA, so it goes first; erasing bestA first would shift bestB by one.
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(bestB));
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(bestA));
    live.push_back(std::move(merged));
  }
  return rows;
}

std::vector<double> linkage(const std::vector<double>& features, std::size_t n, std::size_t dim) {
  // Needs n of at least 1, since n - 1 is unsigned. No id, distance or size is negative, so a slot
  // left at -7.0 shows in the comparison.
  std::vector<double> out(4 * (n - 1), -7.0);
  const uint32_t status = fastcluster_compute_centroid_linkage(features.data(), n, dim, out.data(), out.size());
  EXPECT_EQ(status, 0u);
  return out;
}

void expectSameDendrogram(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t r = 0; r < got.size() / 4; ++r) {
    SCOPED_TRACE("merge " + std::to_string(r));
    EXPECT_EQ(got[4 * r], want[4 * r]);
    EXPECT_EQ(got[4 * r + 1], want[4 * r + 1]);
    // Ids and sizes are whole numbers and must match exactly. Distances may differ by rounding: up
    // to 1e-12 below 1, and in proportion above it, so 1e-10 at 100.
    EXPECT_NEAR(got[4 * r + 2], want[4 * r + 2], 1e-12 * std::max(1.0, want[4 * r + 2]));
    EXPECT_EQ(got[4 * r + 3], want[4 * r + 3]);
  }
}

TEST(CentroidLinkage, StatusCodesFollowTheContractInOrder) {
  const std::vector<double> two{0, 0, 1, 1};
  std::vector<double> out(8, -7.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> withNaN{0, 0, nan, 1, 3, 3};
  const size_t huge = size_t{1} << 31;
  // Several rows break two rules at once to fix which one wins: a null pointer before n = 0, size
  // before capacity. One row needs no merge, so a capacity of 0 is enough. 2^31 - 1 passes the
  // size limit and has its full capacity stated, which leaves memory as the reason for status 4.
  struct Row {
    const char* name;
    const double* features;
    size_t n, dim;
    double* out;
    size_t capacity;
    uint32_t status;
  } rows[] = {
      {"no features", nullptr, 2, 2, out.data(), 4, 1},
      {"no output", two.data(), 2, 2, nullptr, 4, 1},
      {"null beats n = 0", nullptr, 0, 2, out.data(), 4, 1},
      {"no rows", two.data(), 0, 2, out.data(), 0, 0},
      {"rows of no values", two.data(), 2, 0, out.data(), 4, 1},
      {"n at 2^31", two.data(), huge, 2, out.data(), 4, 2},
      {"dim at 2^31", two.data(), 2, huge, out.data(), 4, 2},
      {"size beats capacity", two.data(), huge, 2, out.data(), 0, 2},
      {"capacity one short", two.data(), 2, 2, out.data(), 3, 3},
      {"one row", two.data(), 1, 4, out.data(), 0, 0},
      {"more than the machine's memory", two.data(), huge - 1, huge - 1, out.data(), 4 * (huge - 2), 4},
      {"a NaN distance", withNaN.data(), 3, 2, out.data(), 8, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Restores the marker, so that the check for untouched output holds for this call alone.
    std::fill(out.begin(), out.end(), -7.0);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(row.features, row.n, row.dim, row.out, row.capacity), row.status);
    if (row.status != 5) {
      for (const double v : out) EXPECT_EQ(v, -7.0);  // nothing written
    }
  }
}

TEST(CentroidLinkage, MatchesTheDefinitionOnSeededSets) {
  std::mt19937_64 rng(20251213);
  std::normal_distribution<double> normal;
  // For example, n = 7 gets 33 + 7 = 40 values per row and n = 8 gets 1 + 8 % 5 = 4. The fixed
  // seed repeats the same sets on each run with the same library.
  for (std::size_t n = 2; n <= 40; ++n) {
    // Mostly few dimensions; every seventh set has more than one block of the centroid store.
    const std::size_t dim = n % 7 == 0 ? 33 + n : 1 + n % 5;
    std::vector<double> features(n * dim);
    for (double& v : features) v = normal(rng);
    SCOPED_TRACE("n = " + std::to_string(n) + ", dim = " + std::to_string(dim));
    expectSameDendrogram(linkage(features, n, dim), bruteForceLinkage(features, n, dim));
  }
}

TEST(CentroidLinkage, ReportsAMergeBelowTheMergeBeneathIt) {
  // A and B merge at 1.0; their centroid (0.5, 0) lies 0.9 from C, closer than C is to either.
  const std::vector<double> features{0, 0, 1, 0, 0.5, 0.9, 10, 10, 10.2, 10};
  // The last two rows, 0.2 apart, merge first as node 5, which makes {A, B} node 6. C is √(0.25 +
  // 0.81) ≈ 1.03 from A and from B, so their merge at 1.0 comes before it.
  const auto got = linkage(features, 5, 2);
  expectSameDendrogram(got, bruteForceLinkage(features, 5, 2));
  // The merge of {A, B} (node 6) with C sits below the merge that made node 6.
  bool inverted = false;
  for (std::size_t r = 1; r < 4; ++r) {
    // The larger id comes second, and id - 5 is the merge that made it. For r = 2 the child is 6,
    // made by merge 1, and 0.9 < 1.0 is the inversion.
    const auto child = static_cast<std::size_t>(got[4 * r + 1]);
    if (child >= 5 && got[4 * r + 2] < got[4 * (child - 5) + 2]) inverted = true;
  }
  EXPECT_TRUE(inverted);
}

TEST(CentroidLinkage, ClustersOfManyRowsMergeByTheirWeightedCentroids) {
  // Groups of unequal size: the weighting of the centroid decides which pair is closest later on.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0.0, 0.05);
  std::vector<double> features;
  const double centres[][3] = {{0, 0, 0}, {1, 0, 0}, {0.4, 0.8, 0}, {5, 5, 5}};
  // Leaving the noise aside, the groups of 9 and 5 are nearest, √0.8 ≈ 0.89 against 1. Their
  // weighted centroid is about (0.14, 0.29), where a plain mean of the two would give (0.2, 0.4).
  const int sizes[] = {9, 2, 5, 1};
  std::size_t n = 0;
  for (int g = 0; g < 4; ++g) {
    for (int k = 0; k < sizes[g]; ++k, ++n) {
      for (const double c : centres[g]) features.push_back(c + normal(rng));
    }
  }
  expectSameDendrogram(linkage(features, n, 3), bruteForceLinkage(features, n, 3));
}

}  // namespace
