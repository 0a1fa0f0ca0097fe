/*
 * Checks how the optional switches of a facade configuration turn into decisions: whether models
 * are loaded or prewarmed at construction, and which log level the engine gets. The helpers are
 * called directly on hand-filled configurations, so no facade is built and the model folders need
 * not exist.
 */
#include "engine/Core/Facade/SonarelConfig.h"

#include <gtest/gtest.h>

using quindle::engine::Logging;
using quindle::engine::SonarelConfig;

namespace {

TEST(SonarelConfig, LoadAndPrewarmSwitches) {
  // An explicit load value wins over the folder in both directions. Only when it is absent does
  // the presence of a folder decide. Prewarming ignores the folder and needs an explicit true.
  const struct {
    const char* name;
    std::optional<std::string> modelFolder;
    std::optional<bool> load;
    std::optional<bool> prewarm;
    bool loads;
    bool prewarms;
  } cases[] = {
      {"folder, load and prewarm absent", "/models/base", std::nullopt, std::nullopt, true, false},
      {"no folder, load absent", std::nullopt, std::nullopt, std::nullopt, false, false},
      {"folder, load false", "/models/base", false, std::nullopt, false, false},
      {"no folder, load true", std::nullopt, true, std::nullopt, true, false},
      {"prewarm false", "/models/base", std::nullopt, false, true, false},
      {"prewarm true", std::nullopt, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SonarelConfig config;
    config.modelFolder = c.modelFolder;
    config.load = c.load;
    config.prewarm = c.prewarm;
    EXPECT_EQ(quindle::engine::loadsAtConstruction(config), c.loads);
    EXPECT_EQ(quindle::engine::prewarmsAtConstruction(config), c.prewarms);
  }
}

// Turning verbose off overrides the level without changing it, so turning it on again brings debug
// back.
TEST(SonarelConfig, VerboseFalseSilencesTheEngineLogWhateverTheLevel) {
  using L = Logging::LogLevel;
  SonarelConfig config;
  config.logLevel = L::debug;
  config.verbose = false;
  EXPECT_EQ(quindle::engine::engineLogLevel(config), L::none);
  config.verbose = true;
  EXPECT_EQ(quindle::engine::engineLogLevel(config), L::debug);
  config.logLevel = L::error;
  EXPECT_EQ(quindle::engine::engineLogLevel(config), L::error);
}

TEST(SonarelConfig, TheEngineHelpersConfigurationLoadsNeverDownloadsAndStaysSilent) {
  SonarelConfig config;
  config.modelFolder = "/models/openai_whisper-large-v3_turbo";
  config.verbose = false;
  config.logLevel = Logging::LogLevel::info;
  config.prewarm = false;
  // The folder alone would already cause loading, so this line states the choice outright instead
  // of relying on the default.
  config.load = true;
  config.download = false;
  config.useBackgroundDownloadSession = false;
  EXPECT_TRUE(quindle::engine::loadsAtConstruction(config));
  EXPECT_FALSE(quindle::engine::prewarmsAtConstruction(config));
  EXPECT_EQ(quindle::engine::engineLogLevel(config), Logging::LogLevel::none);
  // The field is read directly because no helper derives anything from it here.
  EXPECT_FALSE(config.download);
  // No replacement stage: the facade builds its own.
  EXPECT_FALSE(config.audioProcessor || config.featureExtractor || config.audioEncoder || config.textDecoder ||
               config.segmentSeeker || config.voiceActivityDetector || config.logitsFilters);
}

}  // namespace
