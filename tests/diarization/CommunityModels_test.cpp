// The whole diarizer on the models imported from the community-1 checkpoint (its formats, random
// weights): the fixture's two-voice recordings go through the speaker separation a file transcription
// uses, to a result. The weights separate nothing meaningful, so only the road is checked.
#include <gtest/gtest.h>

#include "core/SpeakerSeparator.h"
#include "models/Download/CheckpointImport.h"
#include "models/Repo.h"
#include "tests/support/CommunityCheckpoint.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestAudio.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::diarization {
namespace {

namespace fs = std::filesystem;

TEST(CommunityModels, TwoVoicesRunThroughTheSpeakerSeparationToAResult) {
  std::string why;
  const auto fixture = testsupport::CommunityCheckpoint::folder(why);
  if (!fixture) QUINDLE_FIXTURE_MISSING() << why;
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", (dir.path() / "data").string()).set("REGISTRY_URL", "http://127.0.0.1:9");
  const fs::path checkpoint = dir.path() / "community-1";
  testsupport::CommunityCheckpoint::install(*fixture, checkpoint, testsupport::CommunityCheckpoint::randomPlda(11));
  // As a user who fetched the folder elsewhere imports it: the models are trusted, nothing is downloaded
  // (the registry address leads nowhere).
  models::ModelHub::importCheckpointFolder(models::Repo::diarizer, checkpoint,
                                           dir.path() / "data" / "Kelvarra" / "Models");

  std::vector<float> samples;
  for (const char* f : {"input_0_two_voices_overlap.wav", "input_1_two_voices_turns.wav"}) {
    const auto wave = testsupport::readWav16(*fixture / "reference" / f);
    samples.insert(samples.end(), wave.begin(), wave.end());
  }
  const double seconds = static_cast<double>(samples.size()) / 16000.0;
  const auto segments = core::SpeakerSeparator::separate(samples, std::nullopt);
  ASSERT_FALSE(segments.empty());
  std::set<std::string> speakers;
  for (const auto& s : segments) {
    EXPECT_GE(s.start, 0.0);
    EXPECT_LE(s.end, seconds + 1e-6);
    EXPECT_LT(s.start, s.end);
    speakers.insert(s.speaker);
  }
  EXPECT_GE(speakers.size(), 1u);
  EXPECT_LE(speakers.size(), 20u);
  const auto two = core::SpeakerSeparator::separate(samples, 2);
  std::set<std::string> exactly;
  for (const auto& s : two) exactly.insert(s.speaker);
  EXPECT_LE(exactly.size(), 2u);
}

}  // namespace
}  // namespace quindle::diarization
