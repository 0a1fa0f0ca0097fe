/*
 * Tests the path from prepared embeddings to a finished diarization: drop non-finite embeddings
 * from training, cluster, build centroids, give every embedding a centroid and turn the labels
 * into segments, a speaker database and timings. Without constraints that change the count,
 * assignment is one-to-one within a window; with them each embedding takes its best-scoring
 * centroid. The helpers build matching input: windows supplies the activity and embedding the
 * vectors for a window and local speaker, so the two have to be kept in step. The last tests call
 * the centroid, scoring and table steps directly with small numbers.
 */
#include "diarization/Offline/Core/ClusteringStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "tests/support/hub/LogCapture.h"

namespace quindle::diarization {
namespace {

using models::AppLogger;
// Number of frames in one window of 10 s; embedding and windows share it so that end frames and
// frame duration agree.
constexpr int kFrames = 589;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A direction in embedding space: mostly axis `axis`, tilted towards axis+1 by `tilt`.
std::vector<float> direction(int axis, float tilt = 0) {
  // axis + 1 must stay below 256. Tests that also rely on the 128 features need both axes below
  // 128, since embedding copies only that part.
  std::vector<float> v(256, 0.0f);
  v[static_cast<std::size_t>(axis)] = 1.0f;
  v[static_cast<std::size_t>(axis + 1)] = tilt;
  return v;
}

TimedEmbedding embedding(std::int64_t chunk, std::int64_t speaker, std::vector<float> values) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = speaker;
  e.startFrame = 0;
  e.endFrame = kFrames - 1;
  // Windows start 2 s apart and last 10 s, so window 3 covers 6 s to 16 s. The offsets set in
  // windows use the same step.
  e.startTime = static_cast<double>(chunk) * 2.0;
  e.endTime = e.startTime + 10.0;
  // PLDA features of different voices lie far apart against a unit spread within each voice; VBx
  // merges speakers whose features are closer than that.
  static std::mt19937_64 rng(7);
  // The generator is static and shared by all calls, so each embedding gets fresh noise and its
  // exact features depend on how many were built before it.
  std::normal_distribution<double> noise;
  // The factor 30 puts two perpendicular unit directions about 42 apart against noise of 1. Values
  // from index 128 on don't enter the features, so an infinity at index 200 spoils the embedding
  // but leaves rho128 finite.
  for (int d = 0; d < 128; ++d) e.rho128.push_back(30.0 * values[static_cast<std::size_t>(d)] + noise(rng));
  // The move has to come after the loop, which still reads values.
  e.embedding256 = std::move(values);
  return e;
}

// Windows 2 s apart in which the listed local speakers talk throughout.
SegmentationOutput windows(const std::vector<std::vector<int>>& active) {
  SegmentationOutput s;
  s.numChunks = static_cast<std::int64_t>(active.size());
  s.numFrames = kFrames;
  s.numSpeakers = 3;
  s.frameDuration = 10.0 / kFrames;
  for (std::size_t c = 0; c < active.size(); ++c) {
    s.chunkOffsets.push_back(2.0 * static_cast<double>(c));
    // Listed speakers get weight 1 in all frames and the rest 0, so two speakers listed for one
    // window overlap for its whole length.
    std::vector<std::vector<float>> weights(kFrames, std::vector<float>(3, 0.0f));
    for (auto& row : weights)
      for (int speaker : active[c]) row[static_cast<std::size_t>(speaker)] = 1.0f;
    s.speakerWeights.push_back(weights);
    s.logProbs.push_back(std::vector<std::vector<float>>(kFrames, std::vector<float>(7, -2.0f)));
  }
  return s;
}

OfflineDiarizerModels psiOnly() {
  OfflineDiarizerModels m;
  // The psi length matches the 128 features, and ones weigh them equally. The compilation time is
  // an arbitrary figure that the timings test expects to see again.
  m.pldaPsi.assign(128, 1.0);
  m.compilationDuration = 0.25;
  return m;
}

OfflineDiarizerConfig exposing() {
  auto c = OfflineDiarizerConfig::defaultConfig();
  c.exposeChunkEmbeddings = true;
  return c;
}

// Reads the speaker of each embedding in input order. It dereferences chunkEmbeddings without a
// check, so the run must have used exposing().
std::vector<std::string> ids(const DiarizationResult& r) {
  std::vector<std::string> out;
  for (const auto& e : *r.chunkEmbeddings) out.push_back(e.speakerId);
  return out;
}

TEST(ClusteringStep, OneEmbeddingIsOneSpeakerS1) {
  PreparedDiarization p;
  p.segmentation = windows({{0}});
  p.timedEmbeddings = {embedding(0, 0, direction(3))};
  // The label 0 of the single cluster shows up as S1: public names count from 1.
  const auto models = psiOnly();
  const auto r = ClusteringStep::run(p, &models, exposing(), AppLogger("OfflineDiarizer"));
  ASSERT_FALSE(r.segments.empty());
  for (const auto& s : r.segments) EXPECT_EQ(s.speakerId(), "S1");
  EXPECT_EQ(ids(r), (std::vector<std::string>{"S1"}));
  ASSERT_TRUE(r.speakerDatabase.has_value());
  EXPECT_EQ(r.speakerDatabase->size(), 1u);
  EXPECT_EQ(r.speakerDatabase->begin()->first, "S1");
}

TEST(ClusteringStep, WhenNoEmbeddingIsFiniteAllOfThemTrain) {
  testing::LogCapture log;
  PreparedDiarization p;
  p.segmentation = windows({{0}, {0}, {0}});
  for (int c = 0; c < 3; ++c) {
    auto values = direction(2 * c);
    // One infinite value is enough to bar an embedding from training. All three have one, and
    // since the filter would leave nothing to train on, it is skipped and the log says 3/3.
    values[200] = std::numeric_limits<float>::infinity();
    p.timedEmbeddings.push_back(embedding(c, 0, values));
  }
  const auto models = psiOnly();
  const auto r = ClusteringStep::run(p, &models, exposing(), AppLogger("OfflineDiarizer"));
  const auto debug = log.messages(AppLogger::Level::debug, "OfflineDiarizer");
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug.front(), "Clustering will use 3/3 embeddings (NaN filtered)");
  EXPECT_EQ(r.chunkEmbeddings->size(), 3u);

  // One finite embedding among them: only it trains, the others are still assigned.
  p.timedEmbeddings[1].embedding256[200] = 0;
  testing::LogCapture again;
  const auto r2 = ClusteringStep::run(p, &models, exposing(), AppLogger("OfflineDiarizer"));
  EXPECT_EQ(again.messages(AppLogger::Level::debug, "OfflineDiarizer").front(),
            "Clustering will use 1/3 embeddings (NaN filtered)");
  // A single training embedding yields a single centroid. The other two still get it because they
  // sit in windows of their own and don't compete for it.
  EXPECT_EQ(ids(r2), (std::vector<std::string>{"S1", "S1", "S1"}));
}

// Two near directions (A, B) and two far ones (C, D), each a speaker of its own to the clustering; A and
// B always share a window. Asked for two speakers, k-means joins A with B, and each embedding takes its
// best-scoring centroid, so A and B of one window become the same speaker, which the per-window
// one-to-one assignment would never give.
TEST(ClusteringStep, ConstraintsThatChangeTheCountUseTheKMeansCentroidsAndBestScores) {
  PreparedDiarization p;
  std::vector<std::vector<int>> active;
  for (int c = 0; c < 4; ++c) {
    active.push_back({0, 1});
    p.timedEmbeddings.push_back(embedding(c, 0, direction(0, 0.02f * static_cast<float>(c))));         // A
    // A tilt of 0.9 moves B's features 30 · 0.9 = 27 away from A's, far beyond the noise, so the
    // refinement keeps the two voices apart. As directions they are only about 42 degrees apart, a
    // cosine near 0.74, which is close enough for k-means to join them.
    p.timedEmbeddings.push_back(embedding(c, 1, direction(0, 0.9f + 0.02f * static_cast<float>(c))));  // B
  }
  for (int c = 4; c < 8; ++c) {
    active.push_back({0, 1});
    p.timedEmbeddings.push_back(embedding(c, 0, direction(10, 0.02f * static_cast<float>(c))));  // C
    // C and D are perpendicular to each other and to A and B, so with two clusters allowed they
    // end up sharing the second one.
    p.timedEmbeddings.push_back(embedding(c, 1, direction(20, 0.02f * static_cast<float>(c))));  // D
  }
  p.segmentation = windows(active);
  const auto models = psiOnly();

  // The free run is the baseline: A and B have to come out as different speakers here, or their
  // merging below would prove nothing.
  auto unconstrained = ClusteringStep::run(p, &models, exposing(), AppLogger("OfflineDiarizer"));
  const auto free = ids(unconstrained);
  // Embeddings were added in pairs, so i and i + 1 belong to window i / 2. The first eight are A
  // and B, the next eight C and D.
  for (std::size_t i = 0; i < 8; i += 2) EXPECT_NE(free[i], free[i + 1]) << "window " << i / 2;

  auto config = exposing();
  config.clustering.numSpeakers = 2;
  const auto r = ClusteringStep::run(p, &models, config, AppLogger("OfflineDiarizer"));
  const auto two = ids(r);
  const std::set<std::string> distinct(two.begin(), two.end());
  EXPECT_EQ(distinct.size(), 2u);
  for (std::size_t i = 0; i < 8; i += 2) EXPECT_EQ(two[i], two[i + 1]) << "A and B of window " << i / 2;
  for (std::size_t i = 8; i < 16; i += 2) EXPECT_EQ(two[i], two[i + 1]) << "C and D of window " << i / 2;
  EXPECT_NE(two[0], two[8]);
}

TEST(ClusteringStep, AWindowWithThreeLocalSpeakersAndTwoCentroidsLeavesOneWithout) {
  PreparedDiarization p;
  // Window 0: two embeddings of the first voice and one of the second; further windows give each voice
  // enough weight to be a speaker.
  p.segmentation = windows({{0, 1, 2}, {0, 1}, {0, 1}});
  p.timedEmbeddings = {embedding(0, 0, direction(0)),          embedding(0, 1, direction(0, 0.05f)),
                       embedding(0, 2, direction(100)),        embedding(1, 0, direction(0, 0.03f)),
                       embedding(1, 1, direction(100, 0.02f)), embedding(2, 0, direction(100, 0.04f)),
                       embedding(2, 1, direction(0, 0.01f))};
  const auto models = psiOnly();
  const auto r = ClusteringStep::run(p, &models, exposing(), AppLogger("OfflineDiarizer"));
  const auto all = ids(r);
  ASSERT_EQ(all.size(), 7u);
  int without = 0;
  // A row left over in its window has label -2, and the name is label + 1, hence S-1. Three
  // embeddings compete for two centroids, so exactly one must end this way.
  for (std::size_t i = 0; i < 3; ++i) without += all[i] == "S-1";
  EXPECT_EQ(without, 1);
  // The best total gives the second voice its own centroid and leaves the two near-identical
  // embeddings of the first voice to compete for the other.
  EXPECT_NE(all[2], "S-1");  // the lone second voice keeps its speaker
  for (std::size_t i = 3; i < 7; ++i) EXPECT_NE(all[i], "S-1");

  // The entry of the one left out stays without a speaker in the window table.
  const std::vector<std::int64_t> assignments = {0, -2, 1, 0, 1, 1, 0};
  const auto table = ClusteringStep::buildChunkAssignments(p.segmentation, p.timedEmbeddings, assignments, 2);
  // Positions in the table row are local speaker indices and the values are clusters, so speaker 1
  // of window 0 keeps -2.
  EXPECT_EQ(table[0], (std::vector<std::int64_t>{0, -2, 1}));
}

TEST(ClusteringStep, ChunkEmbeddingsOnlyWhenExposed) {
  PreparedDiarization p;
  p.segmentation = windows({{0, 1}});
  p.timedEmbeddings = {embedding(0, 0, direction(0)), embedding(0, 1, direction(60))};
  const auto models = psiOnly();
  auto config = exposing();
  config.exposeChunkEmbeddings = false;
  // Hiding the embeddings leaves the optional unset, which differs from an empty list.
  EXPECT_FALSE(ClusteringStep::run(p, &models, config, AppLogger("OfflineDiarizer")).chunkEmbeddings.has_value());
  const auto r = ClusteringStep::run(p, &models, exposing(), AppLogger("OfflineDiarizer"));
  ASSERT_EQ(r.chunkEmbeddings->size(), 2u);
  const auto& second = (*r.chunkEmbeddings)[1];
  EXPECT_EQ(second.chunkIndex, 0);
  EXPECT_EQ(second.speakerIndex, 1);
  // The exposed copy must carry both vectors of the original, not the filtered or normalised form
  // that clustering may work with.
  EXPECT_EQ(second.embedding256, p.timedEmbeddings[1].embedding256);
  EXPECT_EQ(second.rho128, p.timedEmbeddings[1].rho128);

  testing::LogCapture log;
  // Two embeddings against one assignment can't be paired up, so the result is empty with a
  // warning instead of a partial list.
  EXPECT_TRUE(ClusteringStep::buildPublicChunkEmbeddings(p.timedEmbeddings, {0}, AppLogger("X")).empty());
  EXPECT_EQ(log.messages(AppLogger::Level::warning, "X"),
            (std::vector<std::string>{"buildPublicChunkEmbeddings: timedEmbeddings.count (2) != assignments.count "
                                      "(1); chunkEmbeddings will be empty"}));
}

TEST(ClusteringStep, TimingsAddUpAndAreNeverNegative) {
  PreparedDiarization p;
  p.segmentation = windows({{0}});
  p.timedEmbeddings = {embedding(0, 0, direction(3))};
  p.audioLoadingSeconds = 0.5;
  p.segmentationSeconds = 4;
  p.embeddingExtractionSeconds = 6;
  // The stage times add up to 10 s of work in 7 s of wall time. Post-processing is what remains of
  // the wall time after the stages, which would be negative here and is held at 0.
  p.prepareWallSeconds = 7;  // the workers overlapped: 4 + 6 > 7
  const auto models = psiOnly();
  const auto t = *ClusteringStep::run(p, &models, exposing(), AppLogger("OfflineDiarizer")).timings;
  EXPECT_EQ(t.modelCompilationSeconds(), 0.25);
  EXPECT_EQ(t.audioLoadingSeconds(), 0.5);
  EXPECT_EQ(t.segmentationSeconds(), 4);
  EXPECT_EQ(t.embeddingExtractionSeconds(), 6);
  EXPECT_GE(t.speakerClusteringSeconds(), 0);
  EXPECT_EQ(t.postProcessingSeconds(), 0);
  // The total covers segmentation, embedding and clustering; the 0.5 s of loading and the 0.25 s
  // of compilation stay out of it.
  EXPECT_DOUBLE_EQ(t.totalInferenceSeconds(), 10 + t.speakerClusteringSeconds());

  p.prepareWallSeconds = 20;
  const auto later = *ClusteringStep::run(p, &models, exposing(), AppLogger("OfflineDiarizer")).timings;
  // Now 20 - (4 + 6) = 10 s lie outside the two measured stages, and what clustering doesn't
  // account for must show up as post-processing.
  EXPECT_GE(later.postProcessingSeconds(), 10 - later.speakerClusteringSeconds());
}

TEST(ClusteringStep, WithoutModelsOrEmbeddingsThereIsNoResult) {
  PreparedDiarization p;
  p.segmentation = windows({{0}});
  const auto models = psiOnly();
  try {
    (void)ClusteringStep::run(p, nullptr, exposing(), AppLogger("OfflineDiarizer"));
    // ADD_FAILURE records the failure and carries on, so the second check still runs; FAIL would
    // leave the test here.
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    // The input has no embeddings in this call either, so this error also shows that the models
    // are checked first.
    EXPECT_EQ(e, OfflineDiarizationError::modelNotLoaded("offline-diarizer"));
  }
  try {
    (void)ClusteringStep::run(p, &models, exposing(), AppLogger("OfflineDiarizer"));
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
  }
}

TEST(ClusteringStep, CentroidsComeFromTheActiveVBxSpeakersRenumberedWithoutGaps) {
  const std::vector<std::vector<double>> E = {{2, 0}, {0, 4}, {6, 0}};
  VBxOutput vbx;
  vbx.gamma = {{1, 0, 0}, {0, 0, 1}, {0.5, 0, 0.5}};
  vbx.pi = {0.5, 1e-8, 0.5};
  const auto [centroids, mapping] = ClusteringStep::computeCentroids(E, vbx, {0, 1, 0});
  // Speaker 1 has weight 1e-8 and is dropped; the others get gamma-weighted means. Speaker 0: (1 ·
  // 2 + 0.5 · 6) / 1.5 = 10/3 on the first axis. Speaker 2: 0.5 · 6 / 1.5 = 2 and 1 · 4 / 1.5 =
  // 8/3.
  EXPECT_EQ(centroids, (std::vector<std::vector<double>>{{10.0 / 3, 0}, {2, 8.0 / 3}}));
  // The mapping leads from the old speaker number to the centroid's index, so old speaker 2
  // becomes 1 and no index is left unused.
  EXPECT_EQ(mapping, (std::map<std::int64_t, std::int64_t>{{0, 0}, {2, 1}}));

  VBxOutput adjusted;
  adjusted.wasAdjusted = true;
  adjusted.centroids = {{9, 9}};
  // After an adjustment gamma no longer fits the clusters, so the k-means centroids are returned
  // as they are, whatever the embeddings and labels say.
  EXPECT_EQ(ClusteringStep::computeCentroids(E, adjusted, {0, 0, 0}).first, adjusted.centroids);

  VBxOutput none;  // no VBx result: the label means, labels in ascending order
  EXPECT_EQ(ClusteringStep::computeCentroids(E, none, {5, 1, 5}).first,
            (std::vector<std::vector<double>>{{0, 4}, {4, 0}}));
  // Two labels for three embeddings can't be matched, which gives no centroids rather than means
  // over part of the data.
  EXPECT_TRUE(ClusteringStep::computeCentroids(E, none, {1, 2}).first.empty());
  EXPECT_TRUE(ClusteringStep::computeCentroids({}, vbx, {}).first.empty());
  // The fallback is a single centroid, the plain mean of all embeddings: (2 + 0 + 6) / 3 and (0 +
  // 4 + 0) / 3.
  EXPECT_EQ(ClusteringStep::computeFallbackCentroids(E), (std::vector<std::vector<double>>{{8.0 / 3, 4.0 / 3}}));
}

TEST(ClusteringStep, ScoresAreCosinesAndTheBestCentroidWinsWithTheLowestIndexOnTies) {
  // The lengths differ on purpose. For {1, 1.1} the plain dot product is 2.2 with {0, 2} and 2.1
  // with {1, 1}, so the second would win; the cosines are about 0.74 and 0.999, and the diagonal
  // wins.
  const std::vector<std::vector<double>> centroids = {{1, 0}, {0, 2}, {1, 1}};
  struct Case {
    const char* name;
    std::vector<double> embedding;
    std::int64_t want;
  };
  const Case cases[] = {
      {"along the first", {3, 0}, 0},
      {"along the second", {0, 0.5}, 1},
      {"between first and second: the diagonal", {1, 1.1}, 2},
      {"a zero vector scores 0 everywhere: the first", {0, 0}, 0},
      {"another length scores 0: the first", {1, 2, 3}, 0},
      {"NaN never wins: the first", {kNaN, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClusteringStep::assignEmbeddings({c.embedding}, centroids), (std::vector<std::int64_t>{c.want}));
  }
  const auto scores = ClusteringStep::centroidScores({{2, 0}}, centroids);
  EXPECT_DOUBLE_EQ(scores[0][0], 1.0);
  EXPECT_DOUBLE_EQ(scores[0][1], 0.0);
  EXPECT_NEAR(scores[0][2], std::sqrt(0.5), 1e-12);
  // Without centroids there is nothing to score, and every embedding falls back to label 0.
  EXPECT_EQ(ClusteringStep::assignEmbeddings({{1, 0}, {0, 1}}, {}), (std::vector<std::int64_t>{0, 0}));
  EXPECT_TRUE(ClusteringStep::assignEmbeddings({}, centroids).empty());
}

TEST(ClusteringStep, TheWindowTableSkipsWhatLiesOutsideIt) {
  // Two windows with three local speakers each, so the table is 2 × 3 and starts out as -2
  // throughout. Of the six embeddings the third lies in a window past the end, the fourth has a
  // speaker index of 3, the fifth has cluster 2 where only 0 and 1 exist, and the sixth has no
  // assignment.
  const auto segmentation = windows({{0}, {0}});
  std::vector<TimedEmbedding> timed = {embedding(0, 0, direction(0)), embedding(1, 2, direction(0)),
                                       embedding(2, 0, direction(0)), embedding(1, 3, direction(0)),
                                       embedding(0, 1, direction(0)), embedding(1, 1, direction(0))};
  const std::vector<std::int64_t> assignments = {1, 0, 0, 0, 2};  // the last embedding has none
  // Only the first two embeddings pass all the checks: cluster 1 at window 0, speaker 0, and
  // cluster 0 at window 1, speaker 2.
  EXPECT_EQ(ClusteringStep::buildChunkAssignments(segmentation, timed, assignments, 2),
            (std::vector<std::vector<std::int64_t>>{{1, -2, -2}, {-2, -2, 0}}));
}

}  // namespace
}  // namespace quindle::diarization
