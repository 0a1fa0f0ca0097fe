/*
 * Checks how a Sonarel facade gets from a model folder, or a hub download, to loaded models, and
 * which states it passes through while loading, prewarming and unloading. The fixture generates
 * and imports one tiny checkpoint for the whole suite; tests that damage a folder work on a copy
 * of it. The SonarelSetup tests do without the fixture and point the model registry at a loopback
 * hub instead. The log callback and the registry's base URL belong to the process rather than to
 * an engine, so they are cleared again after use.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Facade/Sonarel.h"
#include "models/ModelRegistry.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "tests/support/TokenizerFixtures.h"
#include "tests/support/WhisperCheckpoints.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Collects what the shared logger emits while the object lives. The callback captures `this`, and
// the destructor clears the callback instead of restoring an earlier one, so two collectors must
// not overlap.
class LogLines {
 public:
  LogLines() {
    Logging::shared().setLoggingCallback([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { Logging::shared().setLoggingCallback(nullptr); }
  // Hands out a copy, so a matcher can walk the lines without holding the lock.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A generated tiny model folder with the multilingual tokenizer beside the compiled models.
class SonarelLoadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto config = testsupport::smallWhisperConfig();
    // The vocabulary size of multilingual Whisper checkpoints; the tests below expect a decoder
    // that reports itself multilingual.
    config.vocabulary = 51865;
    config.melBins = 80;
    // A Whisper window of 480000 samples gives 3000 mel frames at a hop of 160, and the encoder's
    // stride of two halves them to 1500 positions.
    config.sourcePositions = 1500;
    imported_ = std::make_unique<testsupport::ImportedWhisper>(config);
    testsupport::writeTokenizerFolder(imported_->models, {});
  }
  // Released here because a static pointer would otherwise hold the imported model until the
  // program exits.
  static void TearDownTestSuite() { imported_.reset(); }

  // A private copy of the model folder that a test may damage; the checkpoint it points at is shared.
  fs::path copyOfModels() {
    // Call this once per test: a second call would find the files already in place and throw.
    const fs::path copy = dir_ / "models";
    fs::copy(imported_->models, copy, fs::copy_options::recursive);
    fs::create_directory_symlink(imported_->checkpoint, dir_ / "checkpoint");
    return copy;
  }

  // An empty `load` leaves the decision to the facade. Downloading is off, so a missing piece
  // shows up as an error and is not fetched; the debug level lets LogLines see the engine's
  // messages.
  static SonarelConfig configFor(const fs::path& folder, std::optional<bool> load) {
    SonarelConfig config;
    config.modelFolder = folder.string();
    config.load = load;
    config.download = false;
    config.verbose = true;
    config.logLevel = Logging::LogLevel::debug;
    return config;
  }

  static std::unique_ptr<testsupport::ImportedWhisper> imported_;
  quindle::testing::TempDir dir_;
};

std::unique_ptr<testsupport::ImportedWhisper> SonarelLoadingTest::imported_;

TEST_F(SonarelLoadingTest, AFolderAloneLoadsAtConstruction) {
  // Declared before the engine because the expected line is logged inside the constructor.
  LogLines log;
  Sonarel engine(configFor(imported_->models, std::nullopt));
  EXPECT_EQ(engine.modelState(), ModelState::loaded);
  // Asserted first, since two empty tokenizers would also pass the comparison that follows.
  ASSERT_TRUE(engine.tokenizer);
  EXPECT_EQ(engine.textDecoder->tokenizer, engine.tokenizer);
  EXPECT_TRUE(engine.textDecoder->isModelMultilingual);
  EXPECT_TRUE(engine.textDecoder->prefillData) << "the prefill model of the folder";
  EXPECT_GT(engine.currentTimings().modelLoading, 0);
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("Loaded models for whisper size: ")));
}

TEST_F(SonarelLoadingTest, LoadFalseLeavesTheModelsUnloaded) {
  // An explicit false outweighs the folder, which would trigger loading by itself. The folder is
  // still recorded, so a later loadModels can find it.
  Sonarel engine(configFor(imported_->models, false));
  EXPECT_EQ(engine.modelState(), ModelState::unloaded);
  EXPECT_EQ(engine.modelFolder, imported_->models);
  EXPECT_FALSE(engine.tokenizer);
}

TEST_F(SonarelLoadingTest, LoadingWithoutAFolderFails) {
  SonarelConfig config;
  // Loading is demanded with neither a folder nor permission to download, so the constructor
  // itself has to throw.
  config.load = true;
  config.download = false;
  try {
    Sonarel engine(config);
    FAIL() << "expected a failure";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e.errorCase(), WhisperError::Case::modelsUnavailable);
    EXPECT_EQ(e.message(), "Model folder is not set.");
  }
}

TEST_F(SonarelLoadingTest, AMissingModelFailsBeforeAnyModelLoads) {
  const fs::path folder = copyOfModels();
  fs::remove_all(folder / "TextDecoder.mlmodelc");
  // Built unloaded so that the failure comes from loadModels: a constructor that throws would
  // leave no engine to inspect afterwards.
  Sonarel engine(configFor(folder, false));
  try {
    engine.loadModels(false);
    FAIL() << "expected a failure";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e.message(), "Model file not found at " + (folder / "TextDecoder.mlmodelc").string());
  }
  // The mel model is still intact in the folder, so its absence here shows that the files are
  // checked before the first one is loaded. The reference cast throws if the extractor is of
  // another class.
  EXPECT_FALSE(dynamic_cast<FeatureExtractor&>(*engine.featureExtractor).model) << "the mel model was not loaded";
  EXPECT_EQ(engine.modelState(), ModelState::loading) << "a failed load is not rolled back";
}

TEST_F(SonarelLoadingTest, AFolderWithoutPrefillLoads) {
  const fs::path folder = copyOfModels();
  // The prefill model is the optional piece: without it the load succeeds and the decoder merely
  // has no prefill data.
  fs::remove_all(folder / "TextDecoderContextPrefill.mlmodelc");
  Sonarel engine(configFor(folder, true));
  EXPECT_EQ(engine.modelState(), ModelState::loaded);
  EXPECT_FALSE(engine.textDecoder->prefillData);
}

TEST_F(SonarelLoadingTest, ADamagedPieceIsNamedInTheError) {
  // `file` is the path inside the model folder that gets overwritten with `content`, and `named`
  // is the text the resulting error has to contain.
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    const char* named;
  } cases[] = {
      {"encoder description", "AudioEncoder.mlmodelc/coremldata.bin", "garbage", "AudioEncoder.mlmodelc"},
      {"mel description", "MelSpectrogram.mlmodelc/coremldata.bin", "", "MelSpectrogram.mlmodelc"},
      {"tokenizer", "tokenizer.json", "{\"model\": 3}", "tokenizer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps the damage of one from causing the failure of the next.
    quindle::testing::TempDir dir;
    const fs::path folder = dir / "models";
    fs::copy(imported_->models, folder, fs::copy_options::recursive);
    fs::create_directory_symlink(imported_->checkpoint, dir / "checkpoint");
    quindle::testing::writeFile(folder / c.file, c.content);
    try {
      Sonarel engine(configFor(folder, true));
      ADD_FAILURE() << "expected a failure";
    } catch (const std::exception& e) {
      // The type of the exception is left open; what counts is that its text points to the damaged
      // piece.
      EXPECT_THAT(std::string(e.what()), HasSubstr(c.named));
    }
  }
}

TEST_F(SonarelLoadingTest, StateChangesAreReportedInOrder) {
  Sonarel engine(configFor(imported_->models, false));
  std::vector<std::pair<std::optional<ModelState>, ModelState>> seen;
  // Attached after construction, so `seen` starts with the prewarm.
  engine.modelStateCallback = [&](std::optional<ModelState> from, ModelState to) { seen.emplace_back(from, to); };
  engine.prewarmModels();
  EXPECT_EQ(engine.modelState(), ModelState::prewarmed);
  EXPECT_FALSE(dynamic_cast<AudioEncoder&>(*engine.audioEncoder).model) << "prewarming keeps no model";
  EXPECT_FALSE(engine.tokenizer) << "prewarming loads no tokenizer";
  engine.loadModels(false);
  engine.unloadModels();
  // Each pair starts from the state in which the previous one ended, so a skipped or doubled step
  // would break the chain.
  EXPECT_THAT(
      seen, ElementsAre(
                Pair(ModelState::unloaded, ModelState::prewarming), Pair(ModelState::prewarming, ModelState::prewarmed),
                Pair(ModelState::prewarmed, ModelState::loading), Pair(ModelState::loading, ModelState::loaded),
                Pair(ModelState::loaded, ModelState::unloading), Pair(ModelState::unloading, ModelState::unloaded)));
  EXPECT_TRUE(engine.tokenizer) << "unloading keeps the tokenizer";
  EXPECT_FALSE(dynamic_cast<TextDecoder&>(*engine.textDecoder).model);
  EXPECT_GT(engine.currentTimings().modelLoading, engine.currentTimings().prewarmLoadTime)
      << "an earlier prewarm counts toward the load";
}

TEST_F(SonarelLoadingTest, ABatchOnAnUnloadedFacadeLoadsOnceAndTranscribes) {
  Sonarel engine(configFor(imported_->models, false));
  std::atomic<int> loads{0};
  // The comparison adds 1 for a change to loading and 0 for others. The counter is atomic so that
  // it stays right even if changes are reported from several threads.
  engine.modelStateCallback = [&](std::optional<ModelState>, ModelState to) { loads += to == ModelState::loading; };
  DecodingOptions options;
  options.language = "en";
  options.concurrentWorkerCount = 3;
  // Three arrays of one second each at 16 kHz, one for each worker, so all three could find the
  // models unloaded at the same moment.
  const std::vector<std::vector<float>> arrays(3, std::vector<float>(16000, 0.01f));
  const auto outcomes = engine.transcribeWithResults(arrays, options, {});
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(engine.modelState(), ModelState::loaded);
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& outcome : outcomes) {
    // Stops the test on a failed item, because std::get would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<std::vector<TranscriptionResult>>(outcome));
    EXPECT_EQ(std::get<std::vector<TranscriptionResult>>(outcome).size(), 1u);
  }
  EXPECT_EQ(engine.progress()->completedUnitCount(), 0) << "a finished progress record is renewed";
}

TEST_F(SonarelLoadingTest, LanguageDetectionRefusesWhatItCannotDetect) {
  Sonarel engine(configFor(imported_->models, true));
  struct Case {
    const char* name;
    bool multilingual;
    std::vector<float> audio;
    const char* message;
  } cases[] = {
      {"English-only model", false, std::vector<float>(16000, 0.1f), "Language detection not supported for this model"},
      {"no samples", true, {}, "Audio samples are nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overrides the flag that loading set, so a single loaded model can stand for both kinds. The
    // empty-audio case keeps it true to get past the language check.
    engine.textDecoder->isModelMultilingual = c.multilingual;
    try {
      (void)engine.detectLangauge(c.audio);
      ADD_FAILURE() << "expected a failure";
    } catch (const WhisperError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  engine.textDecoder->isModelMultilingual = true;
  // 40000 samples are 2.5 seconds, so audio much shorter than a window is accepted.
  const auto detected = engine.detectLangauge(std::vector<float>(40000, 0.05f));
  EXPECT_EQ(detected.langProbs.size(), 1u) << "a random model still chooses one language token";
}

TEST_F(SonarelLoadingTest, UnloadingANeverLoadedFacadeStillGoesThroughUnloading) {
  Sonarel engine(configFor(imported_->models, false));
  std::vector<ModelState> seen;
  engine.modelStateCallback = [&](std::optional<ModelState>, ModelState to) { seen.push_back(to); };
  // Created after the engine, so lines from construction stay out and the exact match below can
  // hold.
  LogLines log;
  engine.unloadModels();
  EXPECT_THAT(seen, ElementsAre(ModelState::unloading, ModelState::unloaded));
  EXPECT_THAT(log.lines(), ElementsAre("Unloaded all models"));
}

TEST_F(SonarelLoadingTest, AQuietConfigurationSilencesTheEngineLog) {
  auto config = configFor(imported_->models, false);
  // configFor also asks for the debug level; turning `verbose` off wins over it.
  config.verbose = false;
  Sonarel engine(config);
  EXPECT_EQ(Logging::shared().logLevel(), Logging::LogLevel::none);
}

TEST(SonarelSetup, AFailedDownloadIsReportedAsModelsUnavailable) {
  quindle::testing::ScopedEnv env;
  quindle::testing::TempDir dir;
  // Keeps the test out of the user's own data directory.
  env.set("XDG_DATA_HOME", (dir / "data").string());
  // No repository is added, so the hub has nothing to offer for the requested model.
  quindle::testing::LoopbackHub hub;
  models::ModelRegistry::setBaseURL(hub.baseURL());
  SonarelConfig config;
  config.model = "nothing-like-this";
  config.downloadBase = dir.path();
  config.download = true;
  try {
    Sonarel engine(config);
    ADD_FAILURE() << "expected a failure";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e.errorCase(), WhisperError::Case::modelsUnavailable);
    // Only the beginning is compared, because the text after "Error: " comes from the underlying
    // failure.
    EXPECT_THAT(e.message(),
                ::testing::StartsWith("Model not found. Please check the model or repo name and try again.\nError: "));
  }
  // Drops the override, since this hub's address is of no use once the test ends.
  models::ModelRegistry::setBaseURL(std::nullopt);
}

TEST(SonarelSetup, AStandardCheckpointIsDownloadedImportedAndLoaded) {
  quindle::testing::ScopedEnv env;
  quindle::testing::TempDir dir;
  env.set("XDG_DATA_HOME", (dir / "data").string());
  auto checkpointConfig = testsupport::smallWhisperConfig();
  checkpointConfig.vocabulary = 51865;
  checkpointConfig.melBins = 80;
  platform::ml::whisper::generateCheckpoint(checkpointConfig, 5, dir / "served");
  testsupport::writeTokenizerFolder(dir / "served", {});
  quindle::testing::LoopbackHub hub;
  // The hub serves the checkpoint under a slash, while the configuration below asks for the same
  // model with an underscore; the facade has to map one to the other.
  hub.addRepoFromFolder("openai/whisper-tiny", "main", (dir / "served").string());
  models::ModelRegistry::setBaseURL(hub.baseURL());

  SonarelConfig config;
  config.model = "openai_whisper-tiny";
  config.downloadBase = dir / "base";
  config.download = true;
  config.load = true;
  Sonarel engine(config);
  // The imported model lands under the download base, in a folder that keeps the requested name
  // with its underscore.
  EXPECT_EQ(engine.modelFolder, dir / "base/models/dovetaneinc/sonarel-coreml/openai_whisper-tiny");
  EXPECT_EQ(engine.modelState(), ModelState::loaded);
  EXPECT_TRUE(engine.tokenizer);
  models::ModelRegistry::setBaseURL(std::nullopt);
}

}  // namespace
}  // namespace quindle::engine
