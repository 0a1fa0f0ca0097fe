/*
 * Runs the clustering from feature rows to labels, and the cut of a finished merge tree on its
 * own. Cluster() compares directions, cuts at the threshold and numbers clusters by first
 * appearance; a threshold outside its range is logged as a warning, and a failed linkage as an
 * error with each row left alone. The trees handed straight to assignmentsFromDendrogram reach
 * shapes that are hard to provoke through rows.
 */
#include "diarization/Offline/Clustering/AHCClustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/hub/LogCapture.h"

namespace quindle::diarization {
namespace {

using Level = models::AppLogger::Level;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

TEST(AHCClustering, LabelsByTheCutInOrderOfFirstAppearance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> A{1, 0, 0}, B{0, 1, 0}, C{0, 0, 1};
  // Distances are between rows scaled to length 1. Orthogonal rows lie √2 ≈ 1.414 apart, so 0.6
  // separates A and B and 1.5 joins them; opposite rows lie 2 apart, the upper end of the range.
  // {1, 0} and {4, 0} coincide, while {1, 0.001} is about 0.001 away, enough to stay apart at
  // threshold 0.
  struct Row {
    const char* name;
    Rows rows;
    double threshold;
    Labels labels;
    const char* warning;  // nullptr: none
  } rows[] = {
      {"no rows", {}, 0.6, {}, nullptr},
      {"one row", {A}, 0.6, {0}, nullptr},
      {"rows of length 0", {{}, {}, {}}, 0.6, {0, 0, 0}, nullptr},
      {"identical rows", {{0.3, 0.4}, {0.3, 0.4}}, 0.6, {0, 0}, nullptr},
      {"orthogonal rows below their distance", {A, B}, 0.6, {0, 1}, nullptr},
      {"orthogonal rows above their distance", {A, B}, 1.5, {0, 0}, nullptr},
      {"labels never skip", {A, B, A}, 0.6, {0, 1, 0}, nullptr},
      {"scale does not matter", {{2, 0}, {0.5, 0}, {0, 3}}, 0.1, {0, 0, 1}, nullptr},
      {"a zero row stays apart", {{0, 0}, {1, 0}, {0, 1}}, 0.6, {0, 1, 2}, nullptr},
      {"NaN merges only equal directions",
       {{1, 0}, {4, 0}, {1, 0.001}},
       nan,
       {0, 0, 1},
       "Clustering threshold is NaN; disabling AHC merging"},
      {"3 behaves as 2", {A, B, C}, 3, {0, 0, 0}, "Clustering threshold 3.0 outside [0, 2]; clamping"},
      {"-1 behaves as 0",
       {{1, 0}, {4, 0}, {1, 0.001}},
       -1,
       {0, 0, 1},
       "Clustering threshold -1.0 outside [0, 2]; clamping"},
      {"2.5 is named as written", {A, B}, 2.5, {0, 0}, "Clustering threshold 2.5 outside [0, 2]; clamping"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new capture for each row keeps one row's warnings out of the next row's check.
    testing::LogCapture capture;
    EXPECT_EQ(AHCClustering().cluster(row.rows, row.threshold), row.labels);
    const auto warnings = capture.messages(Level::warning, "OfflineAHC");
    if (row.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{row.warning});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    EXPECT_TRUE(capture.messages(Level::error).empty());
  }
}

TEST(AHCClustering, PlantedGroupsComeBackAsPlanted) {
  // Three directions with small perturbations, interleaved.
  Rows rows;
  Labels planted;
  for (int i = 0; i < 30; ++i) {
    // 7 % 3 is 1, so the groups run 0, 1, 2, 0, 1, 2 and so on, and neighbouring rows never share
    // a group.
    const int g = (i * 7) % 3;
    // The offset is at most 0.01 in each value, so rows of one group are almost parallel and the
    // groups stay near √2 apart, with 0.6 well between.
    std::vector<double> row(8, 0.01 * std::sin(i * 1.3));
    row[static_cast<std::size_t>(g)] += 1.0;
    rows.push_back(row);
    planted.push_back(g);
  }
  const auto labels = AHCClustering().cluster(rows, 0.6);
  ASSERT_EQ(labels.size(), planted.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    for (std::size_t j = 0; j < labels.size(); ++j) {
      // Compares which rows are together, not the label numbers, so the test does not depend on
      // the numbering.
      EXPECT_EQ(labels[i] == labels[j], planted[i] == planted[j]) << i << ", " << j;
    }
  }
}

TEST(AHCClustering, AFailedLinkageGivesSingletonsAndOneErrorLine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Some inputs hold equal rows, such as rows 0 and 3 under "NaN feature", which would merge at
  // 0.6. Expecting them apart shows that one bad row gives up the whole result, not just itself.
  struct Row {
    const char* name;
    Rows rows;
    const char* error;
  } rows[] = {
      {"NaN feature", {{1, 0}, {1, nan}, {0, 1}, {1, 0}}, "fastcluster failed with status 5"},
      {"infinite feature", {{1, 0}, {inf, 1}, {0, 1}}, "fastcluster failed with status 5"},
      {"a longer row", {{1, 0}, {1, 0, 5}, {0, 1}}, "AHC rows differ in length: row 1 has 3 values, row 0 has 2"},
      {"a shorter row", {{1, 0}, {1, 0}, {0}}, "AHC rows differ in length: row 2 has 1 values, row 0 has 2"},
      {"an empty row after a full one", {{1, 0}, {}}, "AHC rows differ in length: row 1 has 0 values, row 0 has 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogCapture capture;
    Labels singletons(row.rows.size());
    for (std::size_t i = 0; i < singletons.size(); ++i) singletons[i] = static_cast<std::int64_t>(i);
    EXPECT_EQ(AHCClustering().cluster(row.rows, 0.6), singletons);
    EXPECT_EQ(capture.messages(Level::error, "OfflineAHC"), std::vector<std::string>{row.error});
  }
}

TEST(AHCClustering, TheCutKeepsAMergeUnderTheThresholdWholeEvenAboveAChildMerge) {
  // Leaves 0, 1, 2. Node 3 = (0, 1) at 0.7; node 4 = (2, 3) at 0.5 (a centroid inversion).
  const std::vector<double> inverted{0, 1, 0.7, 2, 2, 3, 0.5, 3};
  // The root at 0.5 is under 0.6, so all its leaves share a label, though the merge inside it
  // stands at 0.7.
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(inverted, 3, 0.6), (Labels{0, 0, 0}));
  // At 0.4 both merges are cut. The walk takes the right child first, reaching leaf 1, then 0,
  // then 2, and numbers them in that order.
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(inverted, 3, 0.4), (Labels{1, 0, 2}));

  // The right child is walked first: node 4 = (1, 3) with node 3 = (0, 2) under the threshold.
  const std::vector<double> tree{0, 2, 0.2, 2, 1, 3, 0.9, 3};
  // The root at 0.9 is cut. Node 3 at 0.2 stays whole and gives rows 0 and 2 label 0; leaf 1 comes
  // next and gets 1.
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(tree, 3, 0.5), (Labels{0, 1, 0}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> nanHeight{0, 1, nan, 2};
  // NaN does not count as under the threshold, so the pair is split, and the right leaf is again
  // numbered first.
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(nanHeight, 2, 2.0), (Labels{1, 0}));
}

TEST(AHCClustering, AMalformedTreeStillLabelsEveryRowOnce) {
  // Ids pointing at themselves, ahead of their node, or nowhere: the walk must end, and rows it
  // never reaches get labels of their own.
  const std::vector<double> malformed{3, 9, 0.1, 2, 4, -1, 5.0, 3};
  // With three rows the merges are nodes 3 and 4. Node 3 names itself and 9, the root names itself
  // and -1, so no row can be reached from the root.
  const auto labels = AHCClustering::assignmentsFromDendrogram(malformed, 3, 0.6);
  ASSERT_EQ(labels.size(), 3u);
  for (const auto label : labels) EXPECT_GE(label, 0);
}

}  // namespace
}  // namespace quindle::diarization
