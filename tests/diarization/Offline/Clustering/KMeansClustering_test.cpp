/*
 * Pins the k-means code down to exact values: the seeded generator's first draws, the shuffle
 * built on them, and the labels and centroids they lead to. Equal seeds have to give equal
 * results, so the known sequence guards everything that depends on it. The remaining tests cover
 * separated groups, sizes at the edges, normalisation and rows of unequal length.
 */
#include "diarization/Offline/Clustering/KMeansClustering.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace quindle::diarization {
namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

TEST(KMeansClustering, TheGeneratorDrawsTheKnownSequence) {
  KMeansClustering::SeededRNG rng(0);
  EXPECT_EQ(rng.next(), 1442695040888963407ULL);
  EXPECT_EQ(rng.next(), 1876011003808476466ULL);
}

TEST(KMeansClustering, TheShuffleOfSeedZero) {
  KMeansClustering::SeededRNG rng(0);
  EXPECT_EQ(KMeansClustering::shuffledIndices(5, rng), (std::vector<std::size_t>{0, 1, 3, 2, 4}));
  KMeansClustering::SeededRNG untouched(0);
  EXPECT_TRUE(KMeansClustering::shuffledIndices(1, untouched).size() == 1);
  EXPECT_EQ(untouched.next(), 1442695040888963407ULL);  // one row draws nothing
}

TEST(KMeansClustering, DrawsBelowABoundStayBelowItAndCoverIt) {
  KMeansClustering::SeededRNG rng(42);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto v = rng.below(7);
    ASSERT_LT(v, 7u);
    seen.insert(v);
  }
  // With 2000 draws over seven values each is expected about 286 times, so a missing one points to
  // a draw that can't reach the whole range. The fixed seed keeps the outcome the same on every
  // run.
  EXPECT_EQ(seen.size(), 7u);
  // A bound just above half the range is where rejection happens most.
  const std::uint64_t big = (std::uint64_t{1} << 63) + 12345;
  for (int i = 0; i < 100; ++i) ASSERT_LT(rng.below(big), big);
}

// Rows come out interleaved: row i belongs to group i % count, which the test below uses to
// compare labels. A row has six values and group g is raised by 1 on axis g, so count must not
// exceed 6.
Rows groups(int count, int perGroup, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  Rows rows;
  for (int k = 0; k < perGroup; ++k) {
    for (int g = 0; g < count; ++g) {
      std::vector<double> row(6);
      for (double& v : row) v = noise(rng);
      row[static_cast<std::size_t>(g)] += 1.0;
      rows.push_back(row);
    }
  }
  return rows;
}

TEST(KMeansClustering, EqualSeedsGiveEqualResultsAndSeparatedGroupsAreFound) {
  const Rows rows = groups(3, 8, 5);
  const auto a = KMeansClustering::clusterWithCentroids(rows, 3, 100, 4);
  const auto b = KMeansClustering::clusterWithCentroids(rows, 3, 100, 4);
  EXPECT_EQ(a.clusters, b.clusters);
  EXPECT_EQ(a.centroids, b.centroids);
  ASSERT_EQ(a.centroids.size(), 3u);
  EXPECT_EQ(std::set<std::int64_t>(a.clusters.begin(), a.clusters.end()).size(), 3u);
  // Rows 0, 1 and 2 stand for the three groups; label numbers themselves are arbitrary, so rows
  // are compared with their group's first row.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(a.clusters[i], a.clusters[i % 3]) << i;
  // No seed is the same as seed 0.
  EXPECT_EQ(KMeansClustering::clusterWithCentroids(rows, 3, 100, std::nullopt).clusters,
            KMeansClustering::clusterWithCentroids(rows, 3, 100, 0).clusters);
}

// A k above the row count is cut to it, so 5 clusters over 3 rows give 3 centroids. With no
// iterations the two starting centroids exist, but no row has been assigned yet and the labels
// stay 0.
TEST(KMeansClustering, DegenerateSizes) {
  const Rows rows{{3, 4}, {1, 0}, {0, 2}};
  struct Row {
    const char* name;
    Rows rows;
    std::int64_t k, iterations;
    Labels labels;
    std::size_t centroids;
  } cases[] = {
      {"no rows", {}, 2, 10, {}, 0},
      {"rows of no values", {{}, {}}, 2, 10, {0, 0}, 0},
      {"no clusters", rows, 0, 10, {0, 0, 0}, 0},
      {"as many clusters as rows", rows, 3, 10, {0, 1, 2}, 3},
      {"more clusters than rows", rows, 5, 10, {0, 1, 2}, 3},
      {"no iterations", rows, 2, 0, {0, 0, 0}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = KMeansClustering::clusterWithCentroids(c.rows, c.k, c.iterations, 1);
    EXPECT_EQ(r.clusters, c.labels);
    EXPECT_EQ(r.centroids.size(), c.centroids);
  }
  // k ≥ n hands the rows back unchanged, not normalised.
  EXPECT_EQ(KMeansClustering::clusterWithCentroids(rows, 3, 10, 1).centroids, rows);
}

TEST(KMeansClustering, NormalisationLeavesNearZeroRowsAlone) {
  const auto n = KMeansClustering::normalizeEmbeddings({{3, 4}, {1e-11, 0}, {}});
  ASSERT_EQ(n[0].size(), 2u);
  // {3, 4} has length 5 and becomes {0.6, 0.8}. A length of 1e-11 counts as zero, and dividing by
  // it would blow noise up to a unit vector.
  EXPECT_DOUBLE_EQ(n[0][0], 0.6);
  EXPECT_DOUBLE_EQ(n[0][1], 0.8);
  EXPECT_EQ(n[1], (std::vector<double>{1e-11, 0}));
  EXPECT_TRUE(n[2].empty());
}

TEST(KMeansClustering, RowsOfUnequalLengthAreReadUpToTheShortest) {
  // The shortest row has two values, so the 9, the -4 and the pair of 2s must have no influence on
  // labels or centroids.
  const Rows uneven{{1, 0, 9}, {0.9, 0.1}, {0, 1, -4}, {0.1, 0.9, 2, 2}};
  const Rows cut{{1, 0}, {0.9, 0.1}, {0, 1}, {0.1, 0.9}};
  const auto a = KMeansClustering::clusterWithCentroids(uneven, 2, 100, 3);
  const auto b = KMeansClustering::clusterWithCentroids(cut, 2, 100, 3);
  EXPECT_EQ(a.clusters, b.clusters);
  EXPECT_EQ(a.centroids, b.centroids);
}

}  // namespace
}  // namespace quindle::diarization
