// Speaker separation of whole recordings, on the tone model set (a known answer) and on the generated
// tiny set served by the loopback hub (the download road).
#include "core/SpeakerSeparator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "diarization/Offline/Core/OfflineDiarizerManager.h"
#include "models/Download/ModelCache.h"
#include "models/Repo.h"
#include "tests/support/CommunityCheckpoint.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/ToneDiarizerModels.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::core {
namespace {

namespace fs = std::filesystem;
using SpeakerSeparator::Segment;
using testsupport::kHighToneHz;
using testsupport::kLowToneHz;

// The expected answer for one stretch of tone, in seconds from the start of the recording. Pauses
// are not listed, so turn i can be compared with run i of the result.
struct Turn {
  int voice;  // 0: the low tone, 1: the high one
  double start, end;
};

// 60 s of 5 s turns with 0.5 s gaps between them, starting with the low tone.
std::vector<Turn> alternatingTurns(std::vector<testsupport::ToneTurn>& recording) {
  std::vector<Turn> turns;
  double t = 0;
  // Turns start at 0, 5.5, 11 and so on up to 55 s, eleven in all. The last ends exactly at 60 s,
  // so no pause follows it, and its index 10 is even, which makes it a low one.
  for (int i = 0; t < 60; ++i) {
    const double length = std::min(5.0, 60 - t);
    recording.push_back({i % 2 == 0 ? kLowToneHz : kHighToneHz, length});
    turns.push_back({i % 2, t, t + length});
    t += length;
    if (t < 60) {
      recording.push_back({0, 0.5});
      // The pause is in the audio but not in the turns. Without this step every later turn would
      // be listed 0.5 s too early for each pause before it.
      t += 0.5;
    }
  }
  return turns;
}

class SeparationTest : public ::testing::Test {
 protected:
  // Runs before each test body, so separate already sees the temporary data folder and the
  // loopback hub. Tokens set on the machine running the tests are removed, so they cannot change
  // the outcome.
  void SetUp() override {
    env_.set("XDG_DATA_HOME", (dir_ / "data").string())
        .set("REGISTRY_URL", hub_.baseURL())
        .unset("MODEL_REGISTRY_URL")
        .unset("HF_TOKEN")
        .unset("HUGGING_FACE_HUB_TOKEN")
        .unset("HUGGINGFACEHUB_API_TOKEN");
  }
  // Has to name the folder that separate derives from XDG_DATA_HOME. A set written anywhere else
  // would not be found, and the check for zero hub requests would fail.
  [[nodiscard]] fs::path modelsDirectory() const { return dir_ / "data" / "Kelvarra" / "Models"; }

  // Members are destroyed in reverse order: the hub goes first and the folder with the models
  // last.
  testing::TempDir dir_;
  testing::ScopedEnv env_;
  testing::LoopbackHub hub_;
};

TEST_F(SeparationTest, AlternatingTonesAreTwoSpeakersWhoseTurnsFollowTheRecording) {
  testsupport::writeToneDiarizerSet(modelsDirectory());
  std::vector<testsupport::ToneTurn> recording;
  const auto turns = alternatingTurns(recording);
  const auto samples = testsupport::toneRecording(recording);

  const auto segments = SpeakerSeparator::separate(samples, std::nullopt);
  ASSERT_FALSE(segments.empty());
  std::set<std::string> ids;
  for (const auto& s : segments) ids.insert(s.speaker);
  EXPECT_EQ(ids, (std::set<std::string>{"S1", "S2"}));
  // Ids follow the order of appearance here: the low tone opens the recording, so it is S1.
  EXPECT_EQ(segments.front().speaker, "S1");
  // Runs of one id, matched to the turns one by one.
  std::vector<Segment> runs;
  for (const auto& s : segments) {
    // One turn may come back as several segments. Neighbours with the same id are joined, and
    // because the voices alternate this leaves one run for each turn.
    if (!runs.empty() && runs.back().speaker == s.speaker) {
      runs.back().end = s.end;
    } else {
      runs.push_back(s);
    }
  }
  // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(runs.size(), turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "turn " << i);
    EXPECT_EQ(runs[i].speaker, turns[i].voice == 0 ? "S1" : "S2");
    // The tolerance is half of the 0.5 s pause, so a run may reach no further than the middle of
    // the silence beside it.
    EXPECT_NEAR(runs[i].start, turns[i].start, 0.25);
    EXPECT_NEAR(runs[i].end, turns[i].end, 0.25);
  }
  EXPECT_EQ(hub_.requests().size(), 0u);  // a complete cache needs no hub

  // The words follow the turns: a word every 0.5 s, numbered by its turn's voice.
  std::vector<TimedText> words;
  for (int i = 0; i < 120; ++i) words.push_back({0.5 * i + 0.05, 0.5 * i + 0.45, "w" + std::to_string(i), {}});
  const auto assignment = SpeakerSeparator::assign(words, segments);
  EXPECT_EQ(assignment.speakerCount, 2);
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (const auto& turn : turns) {
      // A word in a pause, such as the one from 5.05 to 5.45 s, lies in no turn and is not
      // checked. Line numbers equal voices because the low tone is heard first and so becomes
      // speaker 0.
      if (words[w].start >= turn.start && words[w].end <= turn.end) {
        EXPECT_EQ(assignment.speakerOfLine[w], turn.voice) << "word at " << words[w].start;
      }
    }
  }

  // Asking for one speaker must put both tones under a single id.
  const auto one = SpeakerSeparator::separate(samples, 1);
  std::set<std::string> oneIds;
  for (const auto& s : one) oneIds.insert(s.speaker);
  EXPECT_EQ(oneIds, (std::set<std::string>{"S1"}));
  for (int nothing : {0, -3}) {  // no count asked for
    SCOPED_TRACE(nothing);
    // A count of zero or less has to behave like std::nullopt. Only the number of segments is
    // compared.
    EXPECT_EQ(SpeakerSeparator::separate(samples, nothing).size(), segments.size());
  }
}

TEST_F(SeparationTest, SilenceIsNoSpeech) {
  testsupport::writeToneDiarizerSet(modelsDirectory());
  try {
    (void)SpeakerSeparator::separate(std::vector<float>(16000 * 12, 0.0f), std::nullopt);
    // Reached only if nothing was thrown. An exception of another type is not caught here and
    // fails the test as well.
    ADD_FAILURE() << "separated silence";
  } catch (const diarization::OfflineDiarizationError& e) {
    EXPECT_EQ(e.errorCase(), diarization::OfflineDiarizationError::Case::noSpeechDetected);
  }
}

TEST_F(SeparationTest, TheGeneratedSetIsDownloadedOnceAndGivesTidySegments) {
  // The hub holds the diarizer's checkpoint (its formats with random weights), which the first call
  // downloads and imports.
  std::string why;
  const auto fixture = testsupport::CommunityCheckpoint::folder(why);
  if (!fixture) GTEST_SKIP() << why;
  testing::TempDir served;
  const fs::path repo = served.path() / "community-1";
  // The checkpoint is installed in a folder of its own, apart from the models folder, so the first
  // call finds an empty cache and has to ask the hub.
  testsupport::CommunityCheckpoint::install(*fixture, repo, testsupport::CommunityCheckpoint::randomPlda(4));
  hub_.addRepoFromFolder(models::Repo::diarizer.remotePath(), models::Repo::diarizer.revision(), repo.string());
  env_.set("HF_TOKEN", "hf_test");
  std::vector<testsupport::ToneTurn> recording;
  (void)alternatingTurns(recording);
  auto samples = testsupport::toneRecording(recording);
  // Cuts the 60 s recording to 30 s, which ends halfway through the sixth turn (27.5 to 32.5 s).
  samples.resize(16000 * 30);

  const auto first = SpeakerSeparator::separate(samples, std::nullopt);
  EXPECT_FALSE(hub_.resolveRequests().empty());
  EXPECT_TRUE(fs::exists(modelsDirectory() / "speaker-diarization" / models::ModelCache::kRevisionMarker));
  // Forgets the download requests, so that the check after the second call counts only what that
  // call sent.
  hub_.clearRequests();
  const auto second = SpeakerSeparator::separate(samples, std::nullopt);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_EQ(second, first);

  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "segment " << i);
    // Each segment lasts at least one second and none overlaps the one before; 1e-6 allows for
    // rounding in the times.
    EXPECT_GE(first[i].end - first[i].start, 1.0 - 1e-6);
    if (i > 0) {
      EXPECT_LE(first[i - 1].start, first[i].start);
      EXPECT_LE(first[i - 1].end, first[i].start + 1e-6);
    }
  }

  // separate returns only segments, so the manager is run directly to see the speaker database and
  // the timings. The database must hold exactly the ids that occur in the segments.
  diarization::OfflineDiarizerManager manager(diarization::OfflineDiarizerConfig::defaultConfig());
  manager.prepareModels();
  const auto result = manager.process(samples);
  std::set<std::string> present, keys;
  for (const auto& s : result.segments) present.insert(s.speakerId());
  for (const auto& [id, embedding] : *result.speakerDatabase) keys.insert(id);
  EXPECT_EQ(keys, present);
  const auto& t = *result.timings;
  for (double v :
       {t.modelCompilationSeconds(), t.audioLoadingSeconds(), t.segmentationSeconds(), t.embeddingExtractionSeconds(),
        t.speakerClusteringSeconds(), t.postProcessingSeconds(), t.totalInferenceSeconds(), t.totalProcessingSeconds()})
    EXPECT_GE(v, 0);
}

}  // namespace
}  // namespace quindle::core
