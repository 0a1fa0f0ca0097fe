// The facade on the trained checkpoint: imported into a model folder, loaded as the program loads it, it
// detects the language of the held-out recordings as the reference decoder did and transcribes them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>

#include "engine/Core/Facade/Sonarel.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::engine {
namespace {

namespace fs = std::filesystem;

class SonarelTrained : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    model_ = testsupport::TrainedModel::fromEnvironment(why);
    if (!model_) QUINDLE_FIXTURE_MISSING() << why;
    platform::ml::whisper::importCheckpoint(model_->root(), folder_.path());
    SonarelConfig config;
    config.modelFolder = folder_.path().string();
    config.download = false;
    engine_ = std::make_unique<Sonarel>(config);
  }

  // The language the reference decoder detected for each held-out file.
  [[nodiscard]] std::map<std::string, std::string> referenceDetections() const {
    std::ifstream in(model_->root() / "eval.json");
    const auto eval = nlohmann::json::parse(in);
    std::map<std::string, std::string> out;
    for (const auto& row : eval.at("rows")) out[row.at("file").get<std::string>()] = row.at("det").get<std::string>();
    return out;
  }

  std::optional<testsupport::TrainedModel> model_;
  testsupport::TempFolder folder_;
  std::unique_ptr<Sonarel> engine_;
};

TEST_F(SonarelTrained, DetectsTheLanguageTheReferenceDetected) {
  ASSERT_EQ(engine_->modelState(), ModelState::loaded);
  EXPECT_TRUE(engine_->textDecoder->isModelMultilingual);
  const auto detections = referenceDetections();
  int same = 0;
  int total = 0;
  for (const auto& item : model_->heldOut()) {
    SCOPED_TRACE(item.file);
    const LanguageDetection detected = engine_->detectLanguage((model_->root() / "test" / item.file).string());
    ASSERT_EQ(detected.langProbs.size(), 1u) << "the greedy choice alone";
    EXPECT_EQ(detected.langProbs.begin()->first, detected.language);
    EXPECT_LE(detected.langProbs.begin()->second, 0.0f);
    same += detected.language == detections.at(item.file);
    ++total;
  }
  std::printf("language as the reference detected it: %d of %d files\n", same, total);
  // An fp16 near-tie between two language logits may tip a file the other way, no more.
  EXPECT_GE(same, total - 2);
}

TEST_F(SonarelTrained, TranscribesAFileWithTimedSegments) {
  const auto items = model_->heldOut();
  // Greedy: the small checkpoint's first decode of this file falls short of the log-probability
  // threshold, and the fallback's draws at rising temperatures end, now and then, in no text at all.
  DecodingOptions greedy;
  greedy.temperatureFallbackCount = 0;
  const auto results = engine_->transcribe((model_->root() / "test" / items.front().file).string(), greedy, {});
  ASSERT_EQ(results.size(), 1u);
  const auto& result = results.front();
  ASSERT_FALSE(result.segments.empty());
  for (const auto& segment : result.segments) {
    EXPECT_LE(segment.start, segment.end);
    EXPECT_GE(segment.start, 0.0f);
  }
  EXPECT_GT(result.timings.fullPipeline, 0);
}

TEST_F(SonarelTrained, AWarmUpLeavesTheNextTranscriptAsItWas) {
  const auto file = (model_->root() / "test" / model_->heldOut().front().file).string();
  // Greedy throughout: a fallback samples, and its draws differ from run to run.
  DecodingOptions greedy;
  greedy.temperatureFallbackCount = 0;
  const auto before = engine_->transcribe(file, greedy, {});
  std::vector<float> noise(32000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = 0.01f * std::sin(0.37f * static_cast<float>(i * i % 9973));
  DecodingOptions options;
  options.language = "de";
  const auto warmUp = engine_->warmUp(noise, options);
  ASSERT_EQ(warmUp.size(), 1u);
  EXPECT_EQ(warmUp.front().timings.totalEncodingRuns, 1);
  const auto after = engine_->transcribe(file, greedy, {});
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(before.front().text.empty());
  EXPECT_EQ(after.front().text, before.front().text);
  EXPECT_TRUE(after.front().segments == before.front().segments);
}

}  // namespace
}  // namespace quindle::engine
