// A dictation end to end with the trained checkpoint: three pieces of held-out speech of one language
// joined with pauses, and recordings without speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "core/EngineKit.h"
#include "core/SonarelTranscriber.h"
#include "core/SpeechChunker.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedSpeechEngine.h"
#include "tests/support/TestAudio.h"
#include "tests/support/TrainedModel.h"

using namespace quindle;

namespace {

// What the transcriber's engine was asked: the options of every call and the configuration it was built with.
struct EngineCalls {
  std::mutex mutex;
  std::vector<engine::DecodingOptions> options;
  std::optional<core::EngineKitConfig> config;
};

// The engine built into this program, decoding without temperature fallback: the fallback samples without a
// fixed seed, so only greedy decoding makes a dictation repeatable.
class GreedyKit final : public core::EngineKit {
 public:
  GreedyKit(std::unique_ptr<core::EngineKit> engine, std::shared_ptr<EngineCalls> calls)
      : engine_(std::move(engine)), calls_(std::move(calls)) {}

  std::vector<engine::TranscriptionResult> transcribe(std::span<const float> samples,
                                                      const std::optional<engine::DecodingOptions>& options) override {
    engine::DecodingOptions greedy = options.value_or(engine::DecodingOptions{});
    greedy.temperatureFallbackCount = 0;
    {
      const std::lock_guard lock(calls_->mutex);
      calls_->options.push_back(greedy);
    }
    return engine_->transcribe(samples, greedy);
  }
  std::map<std::string, float> detectLanguage(std::span<const float> samples) override {
    return engine_->detectLanguage(samples);
  }

 private:
  std::unique_ptr<core::EngineKit> engine_;
  std::shared_ptr<EngineCalls> calls_;
};

std::string textOf(const std::vector<engine::TranscriptionResult>& results) {
  std::string text;
  for (const auto& result : results) {
    const auto begin = result.text.find_first_not_of(' ');
    if (begin == std::string::npos) continue;
    if (!text.empty()) text += ' ';
    text += result.text.substr(begin, result.text.find_last_not_of(' ') - begin + 1);
  }
  return text;
}

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    model_ = testsupport::TrainedModel::fromEnvironment(why);
    if (!model_) QUINDLE_FIXTURE_MISSING() << why;
    home_.emplace("openai_whisper-large-v3_turbo", false);
    model_->importInto(home_->modelFolder());
    // In this process, so that the engine's calls can be watched.
    core::EngineKitFactory greedy = [calls = calls_](const core::EngineKitConfig& config) {
      {
        const std::lock_guard lock(calls->mutex);
        calls->config = config;
      }
      return std::make_unique<GreedyKit>(core::defaultEngineKitFactory()(config), calls);
    };
    transcriber_.emplace("openai_whisper-large-v3_turbo", core::SonarelTranscriber::defaultCompute(), std::nullopt,
                         std::move(greedy));
    transcriber_->setLanguages({"de", "en"}, "de");
  }

  std::shared_ptr<EngineCalls> calls_ = std::make_shared<EngineCalls>();
  std::optional<testsupport::TrainedModel> model_;
  std::optional<testsupport::ModelHome> home_;
  std::optional<core::SonarelTranscriber> transcriber_;
};

}  // namespace

TEST_F(Dictation, ThreePiecesJoinedWithPausesKeepTheirTextsInOrder) {
  // Each piece is German held-out speech of 13 s or more, so that no two fit one engine call (25 s) and the
  // chunker cuts the dictation at the pauses.
  constexpr std::size_t kPieceSamples = 13 * 16000;
  std::vector<testsupport::HeldOut> german;
  for (const auto& item : model_->heldOut()) {
    if (item.language == "de") german.push_back(item);
  }
  std::vector<float> joined;
  std::vector<std::pair<std::size_t, std::size_t>> spoken;  // where each piece is in `joined`
  auto next = german.begin();
  for (int piece = 0; piece < 3; ++piece) {
    if (!joined.empty()) joined.resize(joined.size() + 2 * 16000, 0.0f);
    const std::size_t begin = joined.size();
    while (joined.size() - begin < kPieceSamples) {
      ASSERT_NE(next, german.end()) << "the checkpoint has too little German held-out speech for three pieces";
      const auto audio = model_->audio(*next++);
      joined.insert(joined.end(), audio.begin(), audio.end());
    }
    spoken.emplace_back(begin, joined.size());
  }
  const auto pieces = core::SpeechChunker::chunks(joined, true);
  ASSERT_EQ(pieces.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_FALSE(pieces[i].spans.empty());
    EXPECT_LE(static_cast<std::size_t>(pieces[i].spans.front().originalStart), spoken[i].first) << "piece " << i;
    const auto& last = pieces[i].spans.back();
    EXPECT_GE(static_cast<std::size_t>(last.originalStart + last.length), spoken[i].second) << "piece " << i;
  }

  const std::string text = transcriber_->transcribe(joined, "de");

  // Each piece decoded alone, greedily, with the options the transcriber used, by an engine of its own.
  std::optional<engine::DecodingOptions> options;
  std::optional<core::EngineKitConfig> config;
  {
    const std::lock_guard lock(calls_->mutex);
    ASSERT_FALSE(calls_->options.empty());
    options = calls_->options.front();
    config = calls_->config;
  }
  ASSERT_TRUE(config.has_value());
  const auto alone = core::defaultEngineKitFactory()(*config);
  std::size_t from = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string want = textOf(alone->transcribe(pieces[i].samples, options));
    ASSERT_FALSE(want.empty()) << "piece " << i << " gave no text alone";
    const std::size_t at = text.find(want, from);
    ASSERT_NE(at, std::string::npos) << "piece " << i << " (\"" << want << "\") is missing from, or out of order in, \""
                                     << text << "\"";
    from = at + want.size();
  }
}

TEST_F(Dictation, SilenceAndLowNoiseGiveTheEmptyText) {
  EXPECT_EQ(transcriber_->transcribe(std::vector<float>(10 * 16000, 0.0f), std::nullopt), "");
  EXPECT_EQ(transcriber_->transcribe(testsupport::noiseFloor(10 * 16000, 0.002f, 7), std::nullopt), "");
}
