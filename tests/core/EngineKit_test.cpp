/*
 * Checks the default engine factory and the default model download with small generated
 * checkpoints in place of published ones. The first test builds an engine from an imported model
 * folder and then from an empty one. The second serves a checkpoint from a local hub and follows
 * the download into the folder where ModelPaths looks for it.
 */
#include "core/EngineKit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ModelPaths.h"
#include "models/ModelRegistry.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "tests/support/TokenizerFixtures.h"
#include "tests/support/WhisperCheckpoints.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Both tests use this shape, one importing it directly and the other serving it as
// openai/whisper-tiny.
platform::ml::whisper::CheckpointConfig tinyCheckpoint() {
  auto config = testsupport::smallWhisperConfig();
  config.vocabulary = 51865;
  config.melBins = 80;
  return config;
}

// The second half expects the error to name the file that was not found, so that a broken model
// folder can be told from other failures.
TEST(DefaultEngineKit, BuildsALoadedEngineOrSaysWhyNot) {
  testsupport::ImportedWhisper imported(tinyCheckpoint());
  testsupport::writeTokenizerFolder(imported.models, {});
  const auto factory = defaultEngineKitFactory();
  EXPECT_TRUE(factory({imported.models, imported.temp.path(), std::nullopt}));

  quindle::testing::TempDir empty;
  try {
    (void)factory({empty.path(), empty.path(), std::nullopt});
    FAIL() << "expected a failure";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("MelSpectrogram.mlmodelc"));
  }
}

TEST(DefaultModelDownload, FetchesTheVariantWhereModelPathsLooksForIt) {
  quindle::testing::ScopedEnv env;
  quindle::testing::TempDir dir;
  env.set("XDG_DATA_HOME", (dir / "data").string());
  platform::ml::whisper::generateCheckpoint(tinyCheckpoint(), 2, dir / "served");
  testsupport::writeTokenizerFolder(dir / "served", {});
  quindle::testing::LoopbackHub hub;
  // The only repository on this hub. The download is also handed another repository name, which
  // the hub does not hold, so the files can come only from here.
  hub.addRepoFromFolder("openai/whisper-tiny", "main", (dir / "served").string());
  // The base URL is shared by the whole process, so it is put back right after the download,
  // before an assertion can leave the test early.
  models::ModelRegistry::setBaseURL(hub.baseURL());

  std::vector<double> fractions;
  const fs::path folder =
      defaultModelDownload()({"openai_whisper-tiny",
                              dir / "base",
                              "dovetaneinc/sonarel-coreml",
                              [&](const ModelDownloadProgress& p) { fractions.push_back(p.fraction); },
                              {}});
  models::ModelRegistry::setBaseURL(std::nullopt);

  EXPECT_EQ(folder, ModelPaths::modelFolder(dir / "base", "openai_whisper-tiny"));
  EXPECT_TRUE(ModelPaths::modelExists(dir / "base", "openai_whisper-tiny"));
  ASSERT_FALSE(fractions.empty());
  // Progress may repeat a value but must not fall back, even though the download covers several
  // files.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

}  // namespace
}  // namespace quindle::core
