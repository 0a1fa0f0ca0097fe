/*
 * Tests the audio encoder with a small generated checkpoint and with scripted models that count
 * predictions, report a chosen output shape or throw. A call without a model or in a cancelled
 * task fails before a signpost is emitted. A call that reaches the model leaves a begin and an
 * end, even when the prediction throws. The encoder's dimensions are read from the model's
 * described output shape, so they can be asked for without running it.
 */
#include "engine/Core/Models/AudioEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>
#include <vector>

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/TaskCancellation.h"
#include "engine/Core/Common/WhisperError.h"
#include "platform/ml/ModelError.h"
#include "tests/support/ScriptedModel.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::engine {
namespace {

using platform::ml::DataType;
using platform::ml::MultiArray;
using testsupport::ScriptedModel;

// Collects signposts from construction to destruction, so where a test creates it decides which
// calls are counted. The handler is set on the shared logger and holds a pointer to this object,
// hence its removal in the destructor.
class SignpostRecorder {
 public:
  SignpostRecorder() {
    Logging::shared().setSignpostHandler([this](const SignpostEvent& e) { events.push_back(e); });
  }
  ~SignpostRecorder() { Logging::shared().setSignpostHandler({}); }
  std::vector<SignpostEvent> events;
};

// Only the output shape varies, since the encoder takes its dimensions from there. Without an
// answer the scripted model still completes a prediction.
std::shared_ptr<ScriptedModel> scriptedEncoder(std::vector<int> outputShape, ScriptedModel::Answer answer = {}) {
  return std::make_shared<ScriptedModel>(ScriptedModel::oneInOneOut("melspectrogram_features", {1, 80, 1, 3000},
                                                                    "encoder_output_embeds", std::move(outputShape)),
                                         std::move(answer));
}

TEST(AudioEncoder, RunsTheLoadedEncoderOnMelFeatures) {
  testsupport::ImportedWhisper whisper(testsupport::smallWhisperConfig());
  AudioEncoder encoder;
  encoder.loadModel(whisper.models / "AudioEncoder.mlmodelc", MLComputeUnits::cpuOnly, false);
  ASSERT_TRUE(encoder.model);
  const auto* input = encoder.model->modelDescription().input("melspectrogram_features");
  ASSERT_NE(input, nullptr);
  // These are the second and fourth entries of the output shape 1, 32, 1, 20 that the encoding
  // below returns.
  EXPECT_EQ(encoder.embedSize(), 32);
  EXPECT_EQ(encoder.sequenceLength(), 20);

  SignpostRecorder signposts;
  MultiArray features(input->shape, DataType::float32);
  for (std::int64_t i = 0; i < features.count(); ++i) features.setValue(i, std::cos(static_cast<double>(i)));
  const auto embeds = encoder.encodeFeatures(features);
  ASSERT_TRUE(embeds);
  EXPECT_EQ(embeds->shape(), (std::vector<int>{1, 32, 1, 20}));
  // Stops before the events are indexed if the begin or the end is missing.
  ASSERT_EQ(signposts.events.size(), 2u);
  EXPECT_EQ(signposts.events[0].name, "EncodeAudio");
  EXPECT_EQ(signposts.events[0].category, "AudioEncoding");
  EXPECT_EQ(signposts.events[1].phase, SignpostEvent::Phase::end);
}

TEST(AudioEncoder, WithoutAModelFailsAndHasNoDimensions) {
  AudioEncoder encoder;
  EXPECT_FALSE(encoder.embedSize());
  EXPECT_FALSE(encoder.sequenceLength());
  SignpostRecorder signposts;
  try {
    (void)encoder.encodeFeatures(MultiArray({1, 80, 1, 3000}, DataType::float32));
    FAIL() << "encoded without a model";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e, WhisperError::modelsUnavailable("Models are unavailable"));
  }
  // The missing model is noticed before the signpost begins, so no interval is left open.
  EXPECT_TRUE(signposts.events.empty());
}

TEST(AudioEncoder, CancelledTaskFailsBeforeAnyPrediction) {
  AudioEncoder encoder;
  auto model = scriptedEncoder({1, 384, 1, 1500});
  encoder.model = model;
  std::stop_source stop;
  // The encoder takes no token as an argument; it finds the stop request through this scope. The
  // first call runs while the token is unstopped and brings the count to 1, and the second must
  // leave it there.
  CancellationScope scope(stop.get_token());
  (void)encoder.encodeFeatures(MultiArray({1, 80, 1, 3000}, DataType::float32));
  EXPECT_EQ(model->predictions(), 1);
  stop.request_stop();
  SignpostRecorder signposts;
  EXPECT_THROW((void)encoder.encodeFeatures(MultiArray({1, 80, 1, 3000}, DataType::float32)), CancellationError);
  EXPECT_EQ(model->predictions(), 1);
  EXPECT_TRUE(signposts.events.empty());
}

// The model's own error type reaches the caller and is not turned into a WhisperError. The second
// event shows that the interval is closed on the way out.
TEST(AudioEncoder, FailedPredictionEndsTheSignpostAndPassesTheErrorOn) {
  AudioEncoder encoder;
  encoder.model = scriptedEncoder({1, 384, 1, 1500}, [](const auto&) -> std::unique_ptr<platform::ml::FeatureProvider> {
    throw platform::ml::ModelError("weights went away");
  });
  SignpostRecorder signposts;
  EXPECT_THROW((void)encoder.encodeFeatures(MultiArray({1, 80, 1, 3000}, DataType::float32)), platform::ml::ModelError);
  ASSERT_EQ(signposts.events.size(), 2u);
  EXPECT_EQ(signposts.events[1].phase, SignpostEvent::Phase::end);
}

// The embedding size is entry 1 of the shape and the sequence length entry 3. A shape of three
// entries therefore has only the first, and a shape of one entry has neither; both come back empty
// instead of reading past the end.
TEST(AudioEncoder, DimensionsComeFromTheOutputShape) {
  const struct {
    std::vector<int> shape;
    std::optional<int> embed, sequence;
  } cases[] = {{{1, 1280, 1, 1500}, 1280, 1500}, {{1, 384, 1}, 384, std::nullopt}, {{1}, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    AudioEncoder encoder;
    encoder.model = scriptedEncoder(c.shape);
    EXPECT_EQ(encoder.embedSize(), c.embed);
    EXPECT_EQ(encoder.sequenceLength(), c.sequence);
  }
}

}  // namespace
}  // namespace quindle::engine
