// The staging the window test and the pictures share: a file job's fields set in one go, the names
// filled up to the transcript's speakers (and left alone without one), and the sample transcript.
#include "app/selftest/StagedStates.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/windows/main/MainFixture.h"

namespace quindle::app {
namespace {

TEST(StagedStates, AJobTakesEveryFieldAndNamesAreFilledUpToTheSpeakers) {
  testing_windows::MainFixture f;
  const std::optional<core::Transcript> sample = sampleTranscript();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->speakerCount, 3);
  EXPECT_EQ(sample->lines.size(), 4u);

  core::Transcript oneName = *sample;
  oneName.names = {"Mira"};
  stageJob(f.job, {.stage = FileJobModel::Stage::saved(),
                   .fileName = "test.m4a",
                   .step = 1,
                   .fraction = 0.4,
                   .stepText = "4 von 10 Minuten",
                   .remainingText = "noch 3 Minuten",
                   .transcript = oneName,
                   .savedWithNames = std::filesystem::path("/tmp/x.html")});
  EXPECT_EQ(f.job.stage.get(), FileJobModel::Stage::saved());
  EXPECT_EQ(f.job.fileName.get(), "test.m4a");
  EXPECT_EQ(f.job.step.get(), 1);
  EXPECT_EQ(f.job.fraction.get(), 0.4);
  EXPECT_EQ(f.job.stepText.get(), "4 von 10 Minuten");
  EXPECT_EQ(f.job.remainingText.get(), "noch 3 Minuten");
  EXPECT_EQ(f.job.names.get(), (std::vector<std::string>{"Mira", "", ""}));
  EXPECT_EQ(f.job.savedWithNames.get(), std::filesystem::path("/tmp/x.html"));

  // A state that names less empties the rest, but without a transcript the names stay.
  stageJob(f.job, {.stage = FileJobModel::Stage::failed("Test")});
  EXPECT_EQ(f.job.stage.get(), FileJobModel::Stage::failed("Test"));
  EXPECT_EQ(f.job.fileName.get(), "");
  EXPECT_EQ(f.job.step.get(), 0);
  EXPECT_EQ(f.job.fraction.get(), 0);
  EXPECT_EQ(f.job.stepText.get(), "");
  EXPECT_FALSE(f.job.transcript.get());
  EXPECT_EQ(f.job.names.get(), (std::vector<std::string>{"Mira", "", ""}));
}

TEST(StagedStates, ATranscriptFileThatIsMissingOrDoesNotDecodeGivesNone) {
  testing_windows::MainFixture f;
  const auto file = f.folder / "t.json";
  EXPECT_FALSE(readTranscript(file));
  std::ofstream(file) << "{\"sourceName\": 3}";
  EXPECT_FALSE(readTranscript(file));
  std::ofstream(file, std::ios::trunc) << sampleTranscriptJSON();
  EXPECT_EQ(readTranscript(file), sampleTranscript());
}

}  // namespace
}  // namespace quindle::app
