/*
 * Feeds hand-made segmentation windows to OfflineReconstruction and compares the speaker turns
 * that come out. A test describes windows as rows of per-frame speaker weights, output() packs
 * them into a SegmentationOutput, and a cluster table maps each window's local speakers to global
 * clusters. buildSegments then turns the frame votes into turns named S1, S2 and so on, which
 * expectTurns compares with a tolerance. Captured log lines expose intermediate results, such as
 * the speaker count per frame, that the turns alone would not show.
 */
#include "diarization/Offline/Core/OfflineReconstruction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/hub/LogCapture.h"

namespace quindle::diarization {
namespace {

using Level = models::AppLogger::Level;
using Rows = std::vector<std::vector<float>>;
using Clusters = std::vector<std::vector<std::int64_t>>;

// One window: its start and one weight row per frame.
struct Window {
  double offset = 0;
  Rows weights;
};

// Speaker count is fixed at 3, matching the three-entry rows used here. The declared frame count
// is that of the longest window, so shorter windows are legal input.
SegmentationOutput output(const std::vector<Window>& windows, double frameDuration) {
  SegmentationOutput out;
  out.numChunks = static_cast<std::int64_t>(windows.size());
  out.numSpeakers = 3;
  out.frameDuration = frameDuration;
  for (const auto& w : windows) {
    out.speakerWeights.push_back(w.weights);
    out.chunkOffsets.push_back(w.offset);
    out.numFrames = std::max(out.numFrames, static_cast<std::int64_t>(w.weights.size()));
  }
  return out;
}

// Frames [from, to) of `frames` frames set to `row`, the others silent.
Rows activity(int frames, std::vector<std::tuple<int, int, std::vector<float>>> spans) {
  // Spans are applied in order, so where two of them cover the same frame the later one replaces
  // the whole row instead of adding to it.
  Rows rows(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f));
  for (const auto& [from, to, row] : spans)
    for (int f = from; f < to; ++f) rows[static_cast<std::size_t>(f)] = row;
  return rows;
}

struct Turn {
  std::string speaker;
  float start, end, quality;
};

std::vector<Turn> turns(const std::vector<TimedSpeakerSegment>& segments) {
  std::vector<Turn> out;
  for (const auto& s : segments)
    out.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds(), s.qualityScore()});
  return out;
}

void expectTurns(const std::vector<TimedSpeakerSegment>& got, const std::vector<Turn>& want) {
  const auto have = turns(got);
  // The size check must be fatal, because the loop indexes both lists. It ends only this helper;
  // the calling test carries on.
  ASSERT_EQ(have.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(have[i].speaker, want[i].speaker);
    EXPECT_NEAR(have[i].start, want[i].start, 1e-5);
    EXPECT_NEAR(have[i].end, want[i].end, 1e-5);
    EXPECT_NEAR(have[i].quality, want[i].quality, 1e-5);
  }
}

const std::vector<std::vector<double>> kThreeCentroids = {{1, 0}, {0, 1}, {1, 1}};

// The count for a frame is the mean number of active speakers over the covering windows, rounded
// half to even: 3/5 = 0.6 gives 1, 0.5 gives 0, while 1.5 and 2.5 both give 2. It is then capped
// by the number of centroids, so a mean of 3 with two centroids gives 2. The histogram text reads
// count:frames, and with a single frame the second number is 1.
TEST(OfflineReconstruction, TheWindowsVoteOnTheSpeakerCount) {
  // One frame covered by every window; the histogram line shows the rounded mean.
  struct Case {
    const char* name;
    Rows rows;  // one row per covering window
    std::string histogram;
  };
  const Case cases[] = {
      {"3 of 5 active", {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "Speaker-count histogram 1:1"},
      {"0.5 rounds to 0", {{1, 0, 0}, {0, 0, 0}}, "Speaker-count histogram 0:1"},
      {"1.5 rounds to 2", {{1, 1, 0}, {1, 0, 0}}, "Speaker-count histogram 2:1"},
      {"2.5 rounds to 2", {{1, 1, 1}, {1, 1, 0}}, "Speaker-count histogram 2:1"},
      {"NaN counts as silence", {{std::nanf(""), 1, 0}}, "Speaker-count histogram 1:1"},
      {"more than the clusters", {{1, 1, 1}, {1, 1, 1}}, "Speaker-count histogram 2:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Window> windows;
    for (const auto& row : c.rows) windows.push_back({0, {row}});
    testing::LogCapture log;
    const auto centroids =
        std::string(c.name) == "more than the clusters" ? std::vector<std::vector<double>>{{1}, {2}} : kThreeCentroids;
    (void)OfflineReconstruction(OfflineDiarizerConfig::defaultConfig())
        .buildSegments(output(windows, 1.0), Clusters(windows.size(), {0, 1, 2}), centroids);
    EXPECT_EQ(log.messages(Level::debug, "OfflineReconstruction"), std::vector<std::string>{c.histogram});
  }
}

// Each case is one rule for turning votes into turns. In the first, the windows map the same local
// speaker to clusters 1 and 0, so both sums are equal and cluster 0 (S1) wins. A gap of one 0.05 s
// frame is bridged, four such frames (0.2 s) are not. The 0.9 s turn falls under the 1.0 s
// minimum. In the overlap case S2 runs from 2 to 6 s at 0.8; cutting it to 3–6 s leaves 3 of 4
// seconds, so its quality becomes 0.8 × 3/4 = 0.6.
TEST(OfflineReconstruction, TurnsFromFrameVotes) {
  auto plain = OfflineDiarizerConfig::defaultConfig();
  auto shared = plain;
  // Overlapping turns are kept whole here, which the case with two simultaneous speakers needs:
  // otherwise one of the two identical spans would be cut away.
  shared.postProcessing.exclusiveSegments = false;
  const std::vector<float> first = {1, 0, 0}, second = {0, 1, 0}, both = {1, 1, 0};
  struct Case {
    const char* name;
    std::vector<Window> windows;
    Clusters clusters;
    std::vector<std::vector<double>> centroids;
    OfflineDiarizerConfig config;
    std::vector<Turn> want;
  };
  const std::vector<Case> cases = {
      {"equal sums go to the lower cluster",
       {{0, activity(20, {{0, 20, first}})}, {0, activity(20, {{0, 20, first}})}},
       {{1, 0, 2}, {0, 1, 2}},
       kThreeCentroids,
       plain,
       {{"S1", 0, 2, 1}}},
      {"an unvoted one-speaker frame is S1 at quality 0",
       {{0, activity(20, {{0, 20, first}})}},
       {{-2, -2, -2}},
       kThreeCentroids,
       plain,
       {{"S1", 0, 2, 0}}},
      {"out-of-range clusters and a missing row count as none",
       {{0, activity(20, {{0, 20, first}})}, {0, activity(20, {{0, 20, first}})}},
       {{7, -1, 3}},
       kThreeCentroids,
       plain,
       {{"S1", 0, 2, 0}}},
      {"a gap of 0.05 s merges",
       {{0, activity(61, {{0, 30, second}, {31, 61, second}})}},
       {{0, 1, 2}},
       kThreeCentroids,
       plain,
       {{"S2", 0, 3.05f, 1}}},
      {"a gap of 0.2 s does not",
       {{0, activity(64, {{0, 30, first}, {34, 64, first}})}},
       {{0, 1, 2}},
       kThreeCentroids,
       plain,
       {{"S1", 0, 1.5f, 1}, {"S1", 1.7f, 3.2f, 1}}},
      {"another speaker in the gap prevents the merge",
       {{0, activity(61, {{0, 30, first}, {30, 31, second}, {31, 61, first}})}},
       {{0, 1, 2}},
       kThreeCentroids,
       plain,
       {{"S1", 0, 1.5f, 1}, {"S1", 1.55f, 3.05f, 1}}},
      {"turns under 1.0 s are dropped",
       {{0, activity(60, {{0, 9, first}, {30, 60, second}})}},
       {{0, 1, 2}},
       kThreeCentroids,
       plain,
       {{"S2", 3, 6, 1}}},
      {"an overlap is cut from the later turn, its quality scaled",
       {{0, activity(60, {{0, 20, first}, {20, 30, {1, 0.8f, 0}}, {30, 60, {0, 0.8f, 0}}})}},
       {{0, 1, 2}},
       kThreeCentroids,
       plain,
       {{"S1", 0, 3, 1}, {"S2", 3, 6, 0.6f}}},
      {"turns that close together come out in ascending cluster order",
       {{0, activity(20, {{0, 20, both}})}},
       {{1, 0, 2}},
       kThreeCentroids,
       shared,
       {{"S1", 0, 2, 1}, {"S2", 0, 2, 1}}},
      {"without centroids every voiced frame is S1",
       {{0, activity(20, {{0, 20, first}})}},
       {{-2, -2, -2}},
       {},
       plain,
       {{"S1", 0, 2, 0}}},
      {"the windows' frames land on one grid",
       {{0, activity(20, {{0, 20, first}})}, {1.0, activity(20, {{0, 20, first}})}},
       {{0, 1, 2}, {0, 1, 2}},
       kThreeCentroids,
       plain,
       {{"S1", 0, 3, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame length is chosen by the case's name: names containing "gap" use 0.05 s, the others
    // 0.1 s. Renaming a case can therefore change its expected times; 61 frames are 3.05 s in one
    // group and 6.1 s in the other.
    const double fd = std::string(c.name).find("gap") != std::string::npos ? 0.05 : 0.1;
    const auto segments = OfflineReconstruction(c.config).buildSegments(output(c.windows, fd), c.clusters, c.centroids);
    expectTurns(segments, c.want);
    for (const auto& s : segments) {
      if (c.centroids.empty()) {
        EXPECT_TRUE(s.embedding().empty());
      } else {
        // Speaker names count from 1 and clusters from 0, so "S2" belongs to centroid 1. A turn
        // carries its cluster's centroid, narrowed to float, as its embedding.
        const auto& centroid = c.centroids[static_cast<std::size_t>(std::stoi(s.speakerId().substr(1)) - 1)];
        EXPECT_EQ(s.embedding(), std::vector<float>(centroid.begin(), centroid.end()));
      }
    }
  }
}

// Each variant spoils a single field of an otherwise valid output, so an empty result can be
// traced to that field. The NaN duration needs its own case because a plain comparison such as "<=
// 0" is false for NaN.
TEST(OfflineReconstruction, DegenerateInputGivesNothing) {
  const OfflineReconstruction r(OfflineDiarizerConfig::defaultConfig());
  const auto normal = output({{0, activity(20, {{0, 20, {1, 0, 0}}})}}, 0.1);
  auto noChunks = normal;
  noChunks.numChunks = 0;
  auto noFrames = normal;
  noFrames.numFrames = 0;
  auto noDuration = normal;
  noDuration.frameDuration = 0;
  auto nanDuration = normal;
  nanDuration.frameDuration = std::nan("");
  for (const auto* o : {&noChunks, &noFrames, &noDuration, &nanDuration}) {
    const auto segments = r.buildSegments(*o, {{0, 1, 2}}, kThreeCentroids);
    EXPECT_TRUE(segments.empty());
    EXPECT_TRUE(r.buildSpeakerDatabase(segments).empty());
  }
}

TEST(OfflineReconstruction, MalformedRowsAndHugeDeclarationsStayBounded) {
  const OfflineReconstruction r(OfflineDiarizerConfig::defaultConfig());
  // Rows of unequal length, a declared frame count of 2^31 over 20 real rows, a non-finite offset.
  auto o = output({{0, activity(20, {{0, 20, {1, 0, 0}}})}, {std::nan(""), activity(20, {{0, 20, {1, 1, 1}}})}}, 0.1);
  // Frame 5 now has an entry for the first speaker only; the missing ones must read as silent. The
  // expected single turn from 0 to 2 s also shows that the window with the NaN offset is left out:
  // had it counted at 0 s, its three active speakers would have raised the mean count to 2 and
  // brought in S2.
  o.speakerWeights[0][5] = {1};
  o.numFrames = std::int64_t{1} << 31;
  expectTurns(r.buildSegments(o, {{0, 1, 2}, {0, 1, 2}}, kThreeCentroids), {{"S1", 0, 2, 1}});
  // Offsets that claim centuries of audio: refused with an error line, not allocated.
  testing::LogCapture log;
  // An offset of 1e10 s at 0.01 s per frame would need about 1e12 frames.
  auto far = output({{0, {{1, 0, 0}}}, {1e10, {{1, 0, 0}}}}, 0.01);
  EXPECT_TRUE(r.buildSegments(far, {{0}, {0}}, kThreeCentroids).empty());
  EXPECT_EQ(log.messages(Level::error).size(), 1u);
}

// A stretch that has speech but no cluster votes is handed to a callback, which returns an
// embedding to compare with the centroids. The stretch here lasts 2 s, well above the 0.4 s
// minimum. For (0.1, 0.9) the length is √0.82 ≈ 0.906, giving cosines 0.110 and 0.994, so it goes
// to S2.
TEST(OfflineReconstruction, ZeroVoteStretchesAreReembedded) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.zeroVoteReembed = {.enabled = true, .minDurationSeconds = 0.4};
  const OfflineReconstruction r(config);
  // 0–2 s: a voted S1; 2–4 s: one speaker, no local speaker assigned.
  const auto o = output({{0, activity(20, {{0, 20, {1, 0, 0}}})}, {2.0, activity(20, {{0, 20, {1, 0, 0}}})}}, 0.1);
  const Clusters clusters = {{0, 1, 2}, {-2, -2, -2}};
  const std::vector<std::vector<double>> centroids = {{1, 0}, {0, 1}};
  std::vector<std::pair<double, double>> asked;
  {
    testing::LogCapture log;
    const auto segments = r.buildSegments(o, clusters, centroids, [&](double a, double b) {
      asked.emplace_back(a, b);
      return std::optional<std::vector<float>>({0.1f, 0.9f});
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(asked[0].first, 2.0, 1e-9);
    EXPECT_NEAR(asked[0].second, 4.0, 1e-9);
    EXPECT_EQ(log.messages(Level::info, "OfflineReconstruction"),
              std::vector<std::string>{"Zero-vote re-embed [2.00s–4.00s]: assigned S2 (cosines [0.110, 0.994])"});
    // The new speaker comes from the cosine, not from votes, so the quality of the reassigned turn
    // stays 0.
    expectTurns(segments, {{"S1", 0, 2, 1}, {"S2", 2, 4, 0}});
  }
  {
    testing::LogCapture log;
    const auto segments =
        r.buildSegments(o, clusters, centroids, [](double, double) { return std::optional<std::vector<float>>(); });
    EXPECT_EQ(
        log.messages(Level::warning, "OfflineReconstruction"),
        std::vector<std::string>{"Zero-vote re-embed [2.00s–4.00s]: embedding failed; keeping tie-break assignment"});
    // When the callback returns nothing, the tie-break has already given the stretch to S1. It
    // joins the voted turn, and the quality is the mean over 40 frames: 20 at 1 and 20 at 0 make
    // 0.5.
    expectTurns(segments, {{"S1", 0, 4, 0.5f}});
  }
  // Off in the configuration: the embedder is never asked.
  asked.clear();
  (void)OfflineReconstruction(OfflineDiarizerConfig::defaultConfig())
      .buildSegments(o, clusters, centroids, [&](double a, double b) {
        asked.emplace_back(a, b);
        return std::optional<std::vector<float>>();
      });
  EXPECT_TRUE(asked.empty());
}

TEST(OfflineReconstruction, TheSpeakerDatabaseAveragesEachSpeaker) {
  const OfflineReconstruction r(OfflineDiarizerConfig::defaultConfig());
  // S1 averages element by element: (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3. Both of its segments last
  // one second, so weighting by length would give the same result. S2's embedding has another
  // length, which is fine because speakers are averaged separately.
  const auto db =
      r.buildSpeakerDatabase({TimedSpeakerSegment("S1", {1, 2}, 0, 1, 1), TimedSpeakerSegment("S2", {5}, 1, 2, 1),
                              TimedSpeakerSegment("S1", {3, 4}, 2, 3, 1)});
  EXPECT_EQ(db, (std::map<std::string, std::vector<float>>{{"S1", {2, 3}}, {"S2", {5}}}));
}

}  // namespace
}  // namespace quindle::diarization
