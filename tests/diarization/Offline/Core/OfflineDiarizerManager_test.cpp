/*
 * Covers how the offline diarizer manager obtains its models and runs audio through them. The
 * loading tests inject a counting loader, which records the folder of each call and whether the
 * repository folder still existed, so purges and retries can be read from two vectors. The later
 * tests write a small tone model set to disk and run the real loading and processing path. Models
 * are installed either by prepareModels() or directly by initialize(), and the log and the
 * temporary folder serve as further evidence.
 */
#include "diarization/Offline/Core/OfflineDiarizerManager.h"

#include <gtest/gtest.h>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "models/Download/PlatformError.h"
#include "platform/ml/diarizer/DiarizerParameters.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/ScriptedModel.h"
#include "tests/support/ToneDiarizerModels.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::diarization {
namespace {

namespace fs = std::filesystem;
using models::AppLogger;

// A stand-in set: the sums in it tell one load from another, the missing networks make warm-up skip.
OfflineDiarizerModels marked(double compilation) {
  OfflineDiarizerModels m;
  m.pldaPsi.assign(128, 1.0);
  // Also the figure that the fallback's log message reports, as in 7.00s for marked(7).
  m.compilationDuration = compilation;
  return m;
}

class OfflineDiarizerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist before fs::is_empty() looks at it, since that call throws on a
    // missing path.
    fs::create_directories(dir_ / "tmp");
    // XDG_DATA_HOME moves the default model root into the test folder, and TMPDIR moves temporary
    // files to where the tests can look for leftovers. Both must be set before a manager does any
    // work.
    env_.set("XDG_DATA_HOME", (dir_ / "data").string()).set("TMPDIR", (dir_ / "tmp").string());
  }
  // A loader that counts its calls and notes whether the repository folder was there at each.
  OfflineDiarizerManager::ModelLoader counting(std::function<OfflineDiarizerModels(int call)> answer) {
    // The lambda holds a pointer to the fixture, so a manager using it must not outlive the test.
    // The managers are locals of the test bodies, which end before the fixture does.
    return [this, answer](const fs::path& directory, const std::optional<platform::ml::ModelConfiguration>&) {
      // Recorded before the answer runs, so a load that throws still counts. The first call is
      // therefore number 1.
      directories_.push_back(directory);
      repoPresent_.push_back(fs::exists(directory / "speaker-diarization"));
      return answer(static_cast<int>(directories_.size()));
    };
  }
  void writeToneSet() { testsupport::writeToneDiarizerSet(dir_.path()); }
  [[nodiscard]] std::vector<std::string> messages(AppLogger::Level level) const {
    return log_.messages(level, "OfflineDiarizer");
  }

  // Declared first and so destroyed last: the folder outlives the environment settings and the log
  // capture.
  testing::TempDir dir_;
  testing::ScopedEnv env_;
  testing::LogCapture log_;
  std::vector<fs::path> directories_;
  std::vector<bool> repoPresent_;
};

TEST_F(OfflineDiarizerManagerTest, ASecondLoadIsSkippedAndInstallingNeverWarns) {
  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), counting([](int) { return marked(1); }));
  manager.prepareModels(dir_.path());
  manager.prepareModels(dir_.path());
  EXPECT_EQ(directories_.size(), 1u);
  // Read before initialize() below, so the last debug message still belongs to the skipped load.
  const auto debug = messages(AppLogger::Level::debug);
  EXPECT_EQ(debug.back(), "Offline diarizer models already prepared; skipping load");
  manager.initialize(marked(2));
  EXPECT_EQ(manager.models()->compilationDuration, 2);
  // The first "initialized" comes from the load installing its set, the last from the direct
  // initialize() call. The skipped load adds no info message.
  EXPECT_EQ(messages(AppLogger::Level::info),
            (std::vector<std::string>{"Offline diarizer models initialized",
                                      "Offline diarizer models loaded from " + dir_.path().string(),
                                      "Offline diarizer models initialized"}));
  EXPECT_TRUE(messages(AppLogger::Level::warning).empty());
}

TEST_F(OfflineDiarizerManagerTest, AForcedReloadPurgesTheRepositoryFolderEvenWithModelsInstalled) {
  // The content is irrelevant because the counting loader does not read it. Only the folder's
  // presence matters.
  testing::writeFile(dir_ / "speaker-diarization" / "Segmentation.mlmodelc" / "coremldata.bin", "{}");
  testing::writeFile(dir_ / "other" / "kept", "x");
  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(),
                                 counting([](int call) { return marked(call); }));
  manager.prepareModels(dir_.path());
  manager.prepareModels(dir_.path(), std::nullopt, true);
  // The second entry is false because the purge happens before the loader is called, not after it.
  // The check below shows that only the repository folder goes and its siblings stay.
  EXPECT_EQ(repoPresent_, (std::vector<bool>{true, false}));
  EXPECT_EQ(manager.models()->compilationDuration, 2);
  EXPECT_TRUE(fs::exists(dir_ / "other" / "kept"));
  manager.prepareModels(dir_.path(), std::nullopt, true);  // nothing left to remove: no complaint
  EXPECT_EQ(directories_.size(), 3u);
  EXPECT_TRUE(messages(AppLogger::Level::warning).empty());
}

TEST_F(OfflineDiarizerManagerTest, AFailedLoadIsFollowedByAPurgeAndExactlyOneMoreLoad) {
  testing::writeFile(dir_ / "speaker-diarization" / "broken", "x");
  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), counting([](int call) {
                                   // Even a cancellation is treated as a failed load and leads to
                                   // the second attempt.
                                   if (call == 1) throw models::CancellationError();
                                   return marked(7);
                                 }));
  manager.prepareModels(dir_.path());
  // The broken folder was there for the first load and gone for the second, so the purge lies
  // between them.
  EXPECT_EQ(repoPresent_, (std::vector<bool>{true, false}));
  EXPECT_EQ(manager.models()->compilationDuration, 7);
  EXPECT_EQ(messages(AppLogger::Level::error),
            (std::vector<std::string>{"Initial offline diarizer model load failed: The operation was cancelled."}));
  const auto info = messages(AppLogger::Level::info);
  EXPECT_EQ(info.front(), "Attempting fallback download and compilation");
  EXPECT_EQ(info.back(), "Fallback download + compile completed in 7.00s at " + dir_.path().string());
}

TEST_F(OfflineDiarizerManagerTest, WhenBothLoadsFailTheSecondErrorLeavesAndTheOldSetStays) {
  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(),
                                 counting([](int call) -> OfflineDiarizerModels {
                                   // Putting the call number in the text shows which of the two
                                   // failures reaches the caller.
                                   throw OfflineDiarizationError::processingFailed("load " + std::to_string(call));
                                 }));
  manager.initialize(marked(3));
  try {
    // Forced, because with a set already installed an ordinary call would skip the loader.
    manager.prepareModels(dir_.path(), std::nullopt, true);
    ADD_FAILURE() << "loaded";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.detail(), "load 2");
  }
  EXPECT_EQ(directories_.size(), 2u);
  // A new set replaces the old one only after a successful load, so the manager stays usable with
  // set 3.
  EXPECT_EQ(manager.models()->compilationDuration, 3);
  EXPECT_EQ(messages(AppLogger::Level::error).back(),
            "Fallback offline diarizer model load failed: " +
                std::string(OfflineDiarizationError::processingFailed("load 2").what()));
}

TEST_F(OfflineDiarizerManagerTest, PrepareLoadsFromTheDefaultRootAndValidatesFirst) {
  auto bad = OfflineDiarizerConfig::defaultConfig();
  // An invalid threshold must stop prepare() before it loads anything, which the empty call list
  // below confirms.
  bad.clustering.threshold = std::nan("");
  OfflineDiarizerManager invalid(bad, counting([](int) { return marked(1); }));
  EXPECT_THROW((void)invalid.prepare(std::vector<float>(100, 0.0f)), OfflineDiarizationError);
  EXPECT_TRUE(directories_.empty());

  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), counting([](int) { return marked(1); }));
  // The type of exception is not the point here. What counts is that the loader was called once
  // before the failure, with the default root.
  EXPECT_THROW((void)manager.prepare(std::vector<float>{}), std::exception);  // no networks in the stand-in set
  ASSERT_EQ(directories_.size(), 1u);
  EXPECT_EQ(directories_[0], dir_ / "data" / "Kelvarra" / "Models");
}

TEST_F(OfflineDiarizerManagerTest, ProgressCountsWindowsAgainstTheEstimateAndTheRecordCountsThem) {
  writeToneSet();
  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
  manager.prepareModels(dir_.path());
  std::mutex m;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  // At 16000 Hz this is 32001 samples, one more than the 32000-sample step. Windows start at 0 and
  // 32000, so the total is 2.
  const auto audio = testsupport::toneRecording({{testsupport::kLowToneHz, 32001.0 / 16000}});
  const auto prepared = manager.prepare(audio, [&](std::int64_t done, std::int64_t total) {
    // Guards the list in case the callback runs on another thread. It is read without the lock
    // only after prepare() has returned.
    std::lock_guard lock(m);
    progress.emplace_back(done, total);
  });
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(prepared.segmentationChunkCount(), 2);
  EXPECT_EQ(prepared.embeddingCount(), static_cast<std::int64_t>(prepared.timedEmbeddings.size()));
  EXPECT_GE(prepared.embeddingCount(), 1);
  // The samples were already in memory, so no loading time may be recorded.
  EXPECT_EQ(prepared.audioLoadingSeconds, 0);

  try {
    (void)manager.process(std::vector<float>{});
    ADD_FAILURE() << "diarized nothing";
  } catch (const OfflineDiarizationError& e) {
    // Empty audio with working models is reported as missing speech, not as a processing failure.
    EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
  }
}

TEST_F(OfflineDiarizerManagerTest, AFileLeavesNoTemporarySampleFileWhetherItSucceedsOrFails) {
  writeToneSet();
  const auto wav = dir_ / "turns.wav";
  testing::media::writeWav(
      wav, testsupport::toneRecording({{testsupport::kLowToneHz, 6}, {testsupport::kHighToneHz, 6}}), {});
  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
  manager.prepareModels(dir_.path());
  const auto result = manager.process(wav);
  EXPECT_FALSE(result.segments.empty());
  // Only a lower bound, as a short file may load in less time than the clock resolves.
  EXPECT_GE(result.timings->audioLoadingSeconds(), 0);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));

  // Copies the working set and swaps only the segmentation model, so processing starts normally
  // and then breaks inside the network call.
  auto failing = *manager.models();
  platform::ml::ModelDescription d;
  d.architecture = "scripted";
  // The declared input holds 160000 samples, the window size of the default configuration.
  d.inputs.push_back(platform::ml::diarizer::batchFeature("audio", {1, 1, 160000}, 32));
  failing.segmentationModel = std::make_shared<testsupport::ScriptedModel>(
      d, [](const platform::ml::FeatureProvider&) -> std::unique_ptr<platform::ml::FeatureProvider> {
        throw std::runtime_error("segmentation broke");
      });
  manager.initialize(failing);
  EXPECT_THROW((void)manager.process(wav), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  // A file that cannot be opened fails earlier than the scripted model does, and must leave the
  // temporary folder just as empty.
  EXPECT_THROW((void)manager.process(dir_ / "missing.wav"), std::exception);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

}  // namespace
}  // namespace quindle::diarization
