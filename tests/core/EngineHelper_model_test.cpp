// The helper's main and fallback engines over the trained checkpoint: the fallback engine's models are
// loaded with other compute units from the same folder and must hold the main engine's weights, not a
// second copy (a second copy of the largest models would push the helper past its restart limit after
// every fallback).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/EngineHelper.h"
#include "core/EngineRequest.h"
#include "core/SonarelTranscriber.h"
#include "platform/foundation/json/Json.h"
#include "platform/ml/WeightCache.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedSpeechEngine.h"
#include "tests/support/TrainedModel.h"

using namespace quindle;

TEST(EngineHelperModel, TheFallbackEngineSharesTheMainEnginesWeightsAndTranscribesAlike) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  const std::string variant = "openai_whisper-large-v3_turbo";
  testsupport::ModelHome home(variant, false);
  model->importInto(home.modelFolder());
  const auto items = model->heldOut();
  const auto item = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.file == "en_00.wav"; });
  ASSERT_NE(item, items.end());
  const std::vector<float> audio = model->audio(*item);

  platform::ml::WeightCache& cache = platform::ml::WeightCache::shared();
  const auto builds = cache.builds();
  core::EngineHelper::HelperState helper(variant, core::SonarelTranscriber::defaultCompute(),
                                         core::defaultEngineKitFactory());
  // Greedy decoding with one attempt, so that both engines must give the same text.
  const engine::DecodingOptions options({.temperatureFallbackCount = 0,
                                         .usePrefillPrompt = false,
                                         .detectLanguage = false,
                                         .withoutTimestamps = true,
                                         .compressionRatioThreshold = std::nullopt,
                                         .logProbThreshold = std::nullopt,
                                         .firstTokenLogProbThreshold = std::nullopt,
                                         .noSpeechThreshold = std::nullopt});
  const auto transcribe = [&](bool fallback) {
    const auto reply = helper.handle(platform::json::encode(core::EngineRequest{"run", fallback, options}), audio);
    EXPECT_TRUE(reply.ok) << reply.error.value_or("");
    std::string text;
    for (const auto& r : reply.results.value_or(std::vector<engine::TranscriptionResult>{})) text += r.text;
    return text;
  };

  const std::string mainText = transcribe(false);
  const auto mainBuilds = cache.builds() - builds;
  const auto live = cache.liveSets();
  EXPECT_GE(mainBuilds, 2u) << "the encoder's and the decoder's weights";

  const std::string fallbackText = transcribe(true);
  ASSERT_TRUE(helper.fallbackLoaded());
  EXPECT_EQ(cache.builds() - builds, mainBuilds) << "the fallback engine built weights of its own";
  EXPECT_EQ(cache.liveSets(), live);
  EXPECT_EQ(mainText.substr(mainText.find_first_not_of(' ')), item->referenceHypothesis);
  EXPECT_EQ(fallbackText, mainText);
}
