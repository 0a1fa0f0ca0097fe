// A file job with the trained checkpoint: a job cancelled after its first block and run again ends with
// the transcript an uninterrupted job gives. The engine runs in this process and decodes greedily: the
// temperature fallback samples without a fixed seed, so only greedy decoding makes two runs comparable.
#include <gtest/gtest.h>

#include "core/EngineKit.h"
#include "core/FileTranscriber.h"
#include "core/SonarelTranscriber.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedSpeechEngine.h"
#include "tests/support/ToneDiarizerModels.h"
#include "tests/support/TrainedModel.h"

using namespace quindle;

namespace {

namespace fs = std::filesystem;

class GreedyKit final : public core::EngineKit {
 public:
  explicit GreedyKit(std::unique_ptr<core::EngineKit> engine) : engine_(std::move(engine)) {}
  std::vector<engine::TranscriptionResult> transcribe(std::span<const float> samples,
                                                      const std::optional<engine::DecodingOptions>& options) override {
    engine::DecodingOptions greedy = options.value_or(engine::DecodingOptions{});
    greedy.temperatureFallbackCount = 0;
    return engine_->transcribe(samples, greedy);
  }
  std::map<std::string, float> detectLanguage(std::span<const float> samples) override {
    return engine_->detectLanguage(samples);
  }

 private:
  std::unique_ptr<core::EngineKit> engine_;
};

// The service, with a stop requested once `stopAfter` blocks are done.
class StoppingAfter final : public core::BlockTranscriber {
 public:
  StoppingAfter(core::BlockTranscriber& inner, std::size_t stopAfter) : inner_(inner), stopAfter_(stopAfter) {}
  std::vector<core::TimedText> transcribeTimed(std::span<const float> samples,
                                               const std::optional<std::string>& language, bool wordLevel,
                                               const Progress& progress, std::stop_token stop) override {
    auto lines = inner_.transcribeTimed(samples, language, wordLevel, progress, stop);
    if (++done_ >= stopAfter_) stopper.request_stop();
    return lines;
  }
  std::stop_source stopper;

 private:
  core::BlockTranscriber& inner_;
  std::size_t stopAfter_;
  std::size_t done_ = 0;
};

}  // namespace

TEST(FileTranscriberModel, AResumedJobGivesTheTranscriptOfAnUninterruptedOne) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  testsupport::ModelHome home("openai_whisper-large-v3_turbo", false);  // XDG_DATA_HOME for the helper too
  model->importInto(home.modelFolder());
  testsupport::writeToneDiarizerSet(home.root() / "Kelvarra" / "Models");

  // Held-out speech at the start and after the first cut's search stretch (570 to 600 s), joined by
  // pauses, padded with silence to 700 s: two blocks with speech in each.
  const auto heldOut = model->heldOut();
  ASSERT_GE(heldOut.size(), 4u);
  std::vector<float> samples;
  auto append = [&](const testsupport::HeldOut& item) {
    const auto audio = model->audio(item);
    samples.insert(samples.end(), audio.begin(), audio.end());
    samples.resize(samples.size() + 16000, 0.0f);
  };
  append(heldOut[0]);
  append(heldOut[1]);
  ASSERT_LT(samples.size(), 565u * 16000);
  samples.resize(605 * 16000, 0.0f);
  append(heldOut[2]);
  append(heldOut[3]);
  ASSERT_LT(samples.size(), 700u * 16000);
  samples.resize(700 * 16000, 0.0f);
  const fs::path file = home.root() / "joined.wav";
  quindle::testing::media::writeWav(file, samples, {});

  core::SonarelTranscriber service("openai_whisper-large-v3_turbo", core::SonarelTranscriber::defaultCompute(),
                                   std::nullopt, [](const core::EngineKitConfig& config) {
                                     return std::make_unique<GreedyKit>(core::defaultEngineKitFactory()(config));
                                   });
  const core::FileTranscriber uninterrupted(service);
  const auto whole = uninterrupted.run(file, "de", std::nullopt, {});
  ASSERT_FALSE(whole.lines.empty());
  EXPECT_GT(whole.lines.back().start, 600);  // the second block was heard

  StoppingAfter first(service, 1);
  EXPECT_THROW((void)core::FileTranscriber(first).run(file, "de", std::nullopt, {}, first.stopper.get_token()),
               core::TranscriptionCancelled);
  const auto resumed = core::FileTranscriber(service).run(file, "de", std::nullopt, {});
  ASSERT_EQ(resumed.lines.size(), whole.lines.size());
  for (std::size_t i = 0; i < whole.lines.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "line " << i);
    EXPECT_EQ(resumed.lines[i].text, whole.lines[i].text);
    EXPECT_EQ(resumed.lines[i].start, whole.lines[i].start);
    EXPECT_EQ(resumed.lines[i].end, whole.lines[i].end);
    EXPECT_EQ(resumed.lines[i].glue, whole.lines[i].glue);
  }
  EXPECT_EQ(resumed.speakerOfLine, whole.speakerOfLine);
  EXPECT_EQ(resumed.speakerCount, whole.speakerCount);
  EXPECT_EQ(resumed.note, whole.note);
  EXPECT_EQ(resumed.names, whole.names);
  EXPECT_EQ(resumed.recordedAt, whole.recordedAt);
  EXPECT_EQ(resumed.durationSeconds, whole.durationSeconds);
  service.shutdown();
}
