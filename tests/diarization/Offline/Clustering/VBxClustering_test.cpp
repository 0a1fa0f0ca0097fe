/*
 * Tests the variational refinement of a warm-start labelling and the later step that forces the
 * speaker count into given bounds. refine takes feature rows and labels and returns soft
 * assignments (gamma), speaker weights (pi), hard labels and one bound per iteration;
 * applyConstraints reads the winners in gamma and the weights in pi, and re-clusters with k-means
 * if the count falls outside. The planted rows have known groups, while outputWonBy builds a
 * result by hand so that the constraint step is tested without running the refinement. runVBx is
 * also called directly for range checks and initialisation.
 */
#include "diarization/Offline/Clustering/VBxClustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "diarization/Core/ASRError.h"
#include "tests/support/hub/LogCapture.h"

namespace quindle::diarization {
namespace {

using Level = models::AppLogger::Level;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

// `groups` × `perGroup` rows of `dim` values around means on orthogonal axes `spacing` apart, with
// unit Gaussian noise; row i belongs to group i / perGroup.
Rows plantedRows(int groups, int perGroup, std::size_t dim, double spacing, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise;
  Rows rows;
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < perGroup; ++k) {
      std::vector<double> row(dim);
      for (double& v : row) v = noise(rng);
      // Two points at distance a on different axes lie a·√2 apart, so the division makes the gap
      // between means equal to `spacing`: 30 puts each mean at about 21.2. The axis is the group
      // number, so `groups` must not exceed `dim`.
      row[static_cast<std::size_t>(g)] += spacing / std::sqrt(2.0);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Whether two labellings put the same rows together.
void expectSamePartition(const Labels& got, const Labels& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (std::size_t j = i + 1; j < got.size(); ++j) {
      EXPECT_EQ(got[i] == got[j], want[i] == want[j]) << "rows " << i << " and " << j;
    }
  }
}

// A psi of ones with the same length as the rows weighs all dimensions alike and avoids the
// fallback warning tested further down.
VBxClustering vbx(std::size_t dim) {
  return VBxClustering(OfflineDiarizerConfig::defaultConfig(), std::vector<double>(dim, 1.0));
}

TEST(VBxClustering, EmptiesTheSurplusSpeakerAndRecoversThePlantedGroups) {
  const Rows rows = plantedRows(3, 20, 128, 30.0, 1);
  Labels warm, planted;
  for (int i = 0; i < 60; ++i) {
    // The warm start is deliberately unrelated to the truth: i % 4 spreads the 20 rows of each
    // planted group evenly, five to each of four speakers. The refinement has to sort them out and
    // starve one speaker.
    warm.push_back(i % 4);
    planted.push_back(i / 20);
  }
  const VBxOutput out = vbx(128).refine(rows, warm);
  ASSERT_EQ(out.pi.size(), 4u);
  int emptied = 0;
  for (const double p : out.pi) {
    // An emptied speaker keeps its place in pi with a weight near zero, which is why pi has four
    // entries and numClusters stays 4 although three groups are found. The other three share the
    // weight equally.
    if (p <= 1e-7) {
      ++emptied;
    } else {
      EXPECT_NEAR(p, 1.0 / 3, 1e-3);
    }
  }
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(out.numClusters, 4);
  EXPECT_FALSE(out.wasAdjusted);
  EXPECT_TRUE(out.centroids.empty());
  ASSERT_EQ(out.hardClusters.size(), 1u);
  expectSamePartition(out.hardClusters[0], planted);
  ASSERT_EQ(out.gamma.size(), 60u);
  for (const auto& row : out.gamma) {
    double sum = 0;
    for (const double g : row) sum += g;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
  EXPECT_FALSE(out.elbos.empty());
  EXPECT_LE(out.elbos.size(), 20u);
}

// Refinement moves rows between the speakers it starts with but adds none. Rows 0 to 39 hold two
// groups under one label, and with two starting speakers they stay together.
TEST(VBxClustering, AWarmStartThatMergesTwoGroupsKeepsThemMerged) {
  const Rows rows = plantedRows(3, 20, 128, 30.0, 2);
  Labels warm;
  for (int i = 0; i < 60; ++i) warm.push_back(i < 40 ? 0 : 1);
  const VBxOutput out = vbx(128).refine(rows, warm);
  expectSamePartition(out.hardClusters[0], warm);
}

TEST(VBxClustering, OneFrameOneDimensionGivesTheKnownBound) {
  VBxClustering one(OfflineDiarizerConfig::defaultConfig(), {1.0});
  one.config.vbx.maxIterations = 1;
  const VBxOutput out = one.refine({{0.0}}, {0});
  ASSERT_EQ(out.elbos.size(), 1u);
  // Worked by hand with the factors 0.07 and 0.8: a zero frame leaves the speaker mean at 0 with
  // variance 1 / (1 + 0.07 / 0.8) = 0.91954. The frame term is 0.07 · (-0.5 · 0.91954 - 0.5 · ln
  // 2π) = -0.09651 and the speaker term 0.5 · 0.8 · (ln 0.91954 - 0.91954 + 1) = -0.00137,
  // together -0.09788.
  EXPECT_NEAR(out.elbos[0], -0.0978783, 1e-7);
}

TEST(VBxClustering, OneSpeakerTakesEveryFrame) {
  const Rows rows = plantedRows(2, 5, 16, 10.0, 3);
  // Ten rows all labelled 3 and an empty warm start must end the same way: one speaker, numbered
  // 0, with a weight of exactly 1. The planted rows hold two groups, so the result comes from the
  // warm start and not from the data.
  for (const Labels& warm : {Labels(10, 3), Labels{}}) {
    const VBxOutput out = vbx(16).refine(rows, warm);
    EXPECT_EQ(out.numClusters, 1);
    EXPECT_EQ(out.pi, std::vector<double>{1.0});
    for (const auto& row : out.gamma) EXPECT_EQ(row, std::vector<double>{1.0});
    EXPECT_EQ(out.hardClusters[0], Labels(10, 0));
  }
}

TEST(VBxClustering, APsiOfAnotherLengthWarnsOnceAndWeighsEveryDimensionAlike) {
  const Rows rows = plantedRows(2, 10, 128, 20.0, 4);
  Labels warm;
  for (int i = 0; i < 20; ++i) warm.push_back(i % 3);
  testing::LogCapture capture;
  // The psi is one value short, and its 0.5 must not leak into the result: gamma and the bounds
  // are compared exactly with a run whose psi is all ones.
  const VBxOutput wrong =
      VBxClustering(OfflineDiarizerConfig::defaultConfig(), std::vector<double>(127, 0.5)).refine(rows, warm);
  EXPECT_EQ(
      capture.messages(Level::warning, "OfflineVBx"),
      std::vector<std::string>{"PLDA psi dimension (127) mismatches rho dimension (128); falling back to identity"});
  const VBxOutput unit = vbx(128).refine(rows, warm);
  EXPECT_EQ(wrong.gamma, unit.gamma);
  EXPECT_EQ(wrong.elbos, unit.elbos);
}

TEST(VBxClustering, EmptyInputLogsOnlyWhenTheRowsAreEmpty) {
  {
    testing::LogCapture capture;
    // No rows at all is a normal, silent case, while rows that exist but hold no values are
    // reported as one error below. Both give an empty result.
    const VBxOutput out = vbx(4).refine({}, {});
    EXPECT_TRUE(out.gamma.empty() && out.pi.empty() && out.hardClusters.empty() && out.elbos.empty());
    EXPECT_EQ(out.numClusters, 0);
    EXPECT_FALSE(out.originalClusterCount.has_value());
    EXPECT_TRUE(capture.entries().empty());
  }
  {
    testing::LogCapture capture;
    const VBxOutput out = vbx(4).refine({{}, {}}, {0, 1});
    EXPECT_TRUE(out.gamma.empty() && out.hardClusters.empty());
    EXPECT_EQ(capture.messages(Level::error), std::vector<std::string>{"VBx received empty feature vectors"});
    EXPECT_EQ(capture.entries().size(), 1u);
  }
}

TEST(VBxClustering, LogsTheWarmStartAndTheWeights) {
  testing::LogCapture capture;
  (void)vbx(2).refine({{1, 0}, {1, 0.1}, {0, 1}}, {0, 0, 5});
  const auto debug = capture.messages(Level::debug, "OfflineVBx");
  ASSERT_EQ(debug.size(), 2u);
  // Labels 0 and 5 make two clusters, not six: gaps in the numbering don't count, yet the
  // histogram still shows the labels as given.
  EXPECT_EQ(debug[0], "VBx warm start clusters: 2 histogram: [0: 2, 5: 1]");
  // rfind with position 0 tests for a prefix. The weights themselves are left unchecked, and the
  // count is looked up separately.
  EXPECT_EQ(debug[1].rfind("VBx mixture weights – min: ", 0), 0u) << debug[1];
  EXPECT_NE(debug[1].find(", count: 2"), std::string::npos) << debug[1];
}

TEST(VBxClustering, RowsOfUnequalLengthAreReadUpToTheShortest) {
  // Two values is the shortest length here, so 99, -5 and 7 must not reach the features.
  const Rows uneven{{1, 0, 99}, {1, 0.1}, {0, 1, -5, 7}};
  const Rows cut{{1, 0}, {1, 0.1}, {0, 1}};
  const VBxOutput a = vbx(2).refine(uneven, {0, 0, 1});
  const VBxOutput b = vbx(2).refine(cut, {0, 0, 1});
  EXPECT_EQ(a.gamma, b.gamma);
  EXPECT_EQ(a.elbos, b.elbos);
}

TEST(VBxClustering, CountsBeyond32BitsFailBeforeAnythingIsRead) {
  // 2^31 is one more than a signed 32-bit integer can hold. In the last row of the table 2^16
  // passes for both counts, but their product, 2^32, doesn't. The vectors passed below are empty,
  // so the checks have to come before any read that trusts the counts.
  const std::int64_t over = std::int64_t{1} << 31;
  struct Row {
    const char* name;
    std::int64_t frames, dimension, speakers;
    std::string text;
  } rows[] = {
      {"frames", over, 1, 1, "ASR processing failed: VBx frame count exceeds supported range"},
      {"speakers", 1, 1, over, "ASR processing failed: VBx speaker count exceeds supported range"},
      {"dimension", 1, over, 1, "ASR processing failed: VBx feature dimension exceeds supported range"},
      {"frames are checked first", over, over, over, "ASR processing failed: VBx frame count exceeds supported range"},
      {"speakers before the dimension", 1, over, over,
       "ASR processing failed: VBx speaker count exceeds supported range"},
      {"speakers × dimension", 1, 1 << 16, 1 << 16,
       "ASR processing failed: VBx speaker-dimension product exceeds supported range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      (void)VBxClustering::runVBx({}, row.frames, row.dimension, {}, {}, row.speakers, 20, 1e-4, 0.07, 0.8, 7.0);
      FAIL() << "no error";
    } catch (const ASRError& e) {
      // The text names the count that failed, so the rows with several oversized counts also fix
      // the order of the checks: frames, speakers, dimension.
      EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
      EXPECT_EQ(e.errorDescription(), row.text);
    }
  }
}

TEST(VBxClustering, SmoothingAndZeroIterations) {
  // Two frames, two speakers, one-hot warm start: smoothing with 7 gives e^7 / (e^7 + 1).
  const auto r = VBxClustering::runVBx({0, 0}, 2, 1, {1}, {1, 0, 0, 1}, 2, 0, 1e-4, 0.07, 0.8, 7.0);
  const double hot = std::exp(7.0) / (std::exp(7.0) + 1);
  // gamma is stored frame by frame, so index 0 is frame 0 with speaker 0 and index 3 is frame 1
  // with speaker 1, the two hot entries. Zero iterations return the starting state: smoothed
  // gamma, equal weights and no bounds.
  EXPECT_NEAR(r.gamma[0], hot, 1e-15);
  EXPECT_NEAR(hot, 0.99909, 1e-5);
  EXPECT_NEAR(r.gamma[3], hot, 1e-15);
  EXPECT_EQ(r.pi, (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(r.elbos.empty());
  // Without smoothing a zero row becomes uniform.
  const auto raw = VBxClustering::runVBx({0, 0}, 2, 1, {1}, {0, 0, 0, 3}, 2, 0, 1e-4, 0.07, 0.8, -1);
  // A negative smoothing value turns the exponential step off and rows are divided by their sum:
  // {0, 3} becomes {0, 1}, while {0, 0} has no sum to divide by.
  EXPECT_EQ(raw.gamma, (std::vector<double>{0.5, 0.5, 0, 1}));
}

// A VBx output over `rows` training rows whose gamma rows are won by speaker `winner(t)` of `speakers`.
VBxOutput outputWonBy(std::size_t rows, std::size_t speakers, const std::function<std::size_t(std::size_t)>& winner) {
  VBxOutput out;
  for (std::size_t t = 0; t < rows; ++t) {
    // The shares add up to 1: with four speakers the losers get 0.025 and the winner 0.925.
    std::vector<double> g(speakers, 0.1 / static_cast<double>(speakers));
    g[winner(t)] += 0.9;
    out.gamma.push_back(g);
  }
  out.pi.assign(speakers, 1.0 / static_cast<double>(speakers));
  // The hard labels are all 0 on purpose and disagree with gamma, so a speaker count taken from
  // them would come out as 1.
  out.hardClusters = {Labels(rows, 0)};
  out.numClusters = static_cast<std::int64_t>(speakers);
  out.elbos = {-3.0, -2.0};
  return out;
}

TEST(VBxClustering, ACountOutsideTheBoundsIsReclusteredWithTenSeeds) {
  const Rows rows = plantedRows(4, 5, 8, 10.0, 6);
  // Rows 0 to 4 go to speaker 0, 5 to 9 to speaker 1 and so on, so four speakers win, one more
  // than the upper bound of 3.
  const VBxOutput found = outputWonBy(20, 4, [](std::size_t t) { return t / 5; });
  testing::LogCapture capture;
  const VBxOutput out = VBxClustering::applyConstraints(found, rows, SpeakerCountConstraints{std::nullopt, 2, 3});
  EXPECT_EQ(capture.messages(Level::info, "OfflineVBx"),
            std::vector<std::string>{"Speaker count 4 outside bounds [2, 3]; re-clustering to 3"});
  // Each k-means run leaves a debug line with this prefix, which makes the number of seeds visible
  // from outside.
  std::size_t runs = 0;
  for (const auto& line : capture.messages(Level::debug, "PointsOfInterest")) {
    if (line.rfind("KMeans Clustering: ", 0) == 0) ++runs;
  }
  EXPECT_EQ(runs, 10u);
  EXPECT_TRUE(out.wasAdjusted);
  EXPECT_EQ(out.originalClusterCount, 4);
  EXPECT_EQ(out.numClusters, 3);
  ASSERT_EQ(out.hardClusters.size(), 1u);
  EXPECT_EQ(std::set<std::int64_t>(out.hardClusters[0].begin(), out.hardClusters[0].end()).size(), 3u);
  EXPECT_EQ(out.centroids.size(), 3u);
  // Re-clustering replaces labels and centroids, while gamma, pi and the bounds still describe the
  // original four speakers. Code that reads gamma after an adjustment must not expect its columns
  // to match the new labels.
  EXPECT_EQ(out.gamma, found.gamma);
  EXPECT_EQ(out.pi, found.pi);
  EXPECT_EQ(out.elbos, found.elbos);
  // The lowest inertia wins, and it is the same on every call.
  EXPECT_EQ(VBxClustering::applyConstraints(found, rows, SpeakerCountConstraints{std::nullopt, 2, 3}).hardClusters,
            out.hardClusters);
}

TEST(VBxClustering, ConstraintsLeaveACountWithinTheBoundsAlone) {
  const Rows rows = plantedRows(2, 5, 4, 10.0, 7);
  const VBxOutput found = outputWonBy(10, 2, [](std::size_t t) { return t / 5; });
  // Both no constraints at all and a range that contains the found count of 2 must pass the result
  // through.
  for (const auto& c : {std::optional<SpeakerCountConstraints>{},
                        std::optional<SpeakerCountConstraints>{SpeakerCountConstraints{std::nullopt, 1, 2}}}) {
    const VBxOutput out = VBxClustering::applyConstraints(found, rows, c);
    EXPECT_FALSE(out.wasAdjusted);
    EXPECT_EQ(out.gamma, found.gamma);
    EXPECT_EQ(out.hardClusters, found.hardClusters);
  }
}

TEST(VBxClustering, TheDetectedCountFollowsTheActiveWeightsWhenTheWinnersFit) {
  // Two winning speakers, but a third weight still active: 3 is detected against a maximum of 2.
  const Rows rows = plantedRows(2, 5, 4, 10.0, 8);
  VBxOutput found = outputWonBy(10, 3, [](std::size_t t) { return t / 5; });
  // t / 5 gives winners 0 and 1 for ten rows, so speaker 2 never wins a row. The winners alone
  // would fit the maximum of 2, and it's the weight of 0.1 that makes the count 3 and triggers the
  // adjustment.
  found.pi = {0.45, 0.45, 0.1};
  const VBxOutput out = VBxClustering::applyConstraints(found, rows, SpeakerCountConstraints{std::nullopt, 1, 2});
  EXPECT_TRUE(out.wasAdjusted);
  EXPECT_EQ(out.originalClusterCount, 3);
  EXPECT_EQ(out.numClusters, 2);
}

TEST(VBxClustering, RaisingTheCountToTheRowsGivesEveryRowItsOwnCluster) {
  const Rows rows = plantedRows(1, 3, 4, 10.0, 9);
  const VBxOutput found = outputWonBy(3, 1, [](std::size_t) { return 0; });
  const VBxOutput out = VBxClustering::applyConstraints(found, rows, SpeakerCountConstraints{3, 3, 3});
  // Three clusters over three rows is the k ≥ n case of k-means: labels follow row order and the
  // centroids are the rows themselves, without normalisation.
  EXPECT_EQ(out.hardClusters[0], (Labels{0, 1, 2}));
  EXPECT_EQ(out.centroids, rows);
  EXPECT_EQ(out.originalClusterCount, 1);
}

}  // namespace
}  // namespace quindle::diarization
