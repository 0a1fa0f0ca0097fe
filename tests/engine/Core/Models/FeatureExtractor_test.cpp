/*
 * Tests the step that turns one window of audio into a mel spectrogram, first with a real mel
 * model loaded from a folder and then with scripted ones. A missing model or a cancelled task
 * stops the call before a signpost is emitted. Once the signpost has begun it is also ended when
 * the input does not fit or the output is absent. The number of mel bins is read from the model's
 * description by feature name and position.
 */
#include "engine/Core/Models/FeatureExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stop_token>
#include <vector>

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/TaskCancellation.h"
#include "engine/Core/Common/WhisperError.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/MelSpectrogram.h"
#include "tests/support/ScriptedModel.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::engine {
namespace {

using platform::ml::DataType;
using platform::ml::MultiArray;
using testsupport::ScriptedModel;

// Records every signpost emitted while it lives.
class SignpostRecorder {
 public:
  // The handler keeps a pointer to this object, so it must be cleared before the events go away.
  // There is one handler on the shared logger, so recorders are used one at a time.
  SignpostRecorder() {
    Logging::shared().setSignpostHandler([this](const SignpostEvent& e) { events.push_back(e); });
  }
  ~SignpostRecorder() { Logging::shared().setSignpostHandler({}); }
  std::vector<SignpostEvent> events;
};

// Takes a window of 480000 samples, which at 3000 frames makes 160 samples to a frame. The output
// shape is left to the caller because melCount depends on it.
std::shared_ptr<ScriptedModel> scriptedMel(std::vector<int> outputShape, ScriptedModel::Answer answer = {}) {
  return std::make_shared<ScriptedModel>(
      ScriptedModel::oneInOneOut("audio", {480000}, "melspectrogram_features", std::move(outputShape)),
      std::move(answer));
}

TEST(FeatureExtractor, RunsTheLoadedMelModelOnOneWindow) {
  testsupport::TempFolder temp;
  const auto folder = temp.path() / "MelSpectrogram.mlmodelc";
  std::filesystem::create_directories(folder);
  // The mel model needs no weights from a checkpoint here: its folder holds just this description.
  // The stream is a temporary that closes at the end of the statement, so the file is fully
  // written before loadModel reads it.
  std::ofstream(folder / platform::ml::kDescriptionFileName)
      << platform::ml::whisper::melModelDescription(80).serialize(folder);
  FeatureExtractor extractor;
  extractor.loadModel(folder, MLComputeUnits::cpuOnly, false);
  EXPECT_EQ(extractor.melCount(), 80);

  // Created after the load, so the two events counted below belong to the one extraction.
  SignpostRecorder signposts;
  MultiArray audio({480000}, DataType::float32);
  for (int i = 0; i < 480000; ++i) audio.setValue(i, 0.1 * std::sin(i * 0.05));
  const auto features = extractor.logMelSpectrogram(audio);
  ASSERT_TRUE(features);
  EXPECT_EQ(features->shape(), (std::vector<int>{1, 80, 1, 3000}));

  ASSERT_EQ(signposts.events.size(), 2u);
  EXPECT_EQ(signposts.events[0].name, "ExtractAudioFeatures");
  EXPECT_EQ(signposts.events[0].category, "FeatureExtractor");
  EXPECT_EQ(signposts.events[1].phase, SignpostEvent::Phase::end);
  EXPECT_EQ(signposts.events[1].message, "");
}

TEST(FeatureExtractor, WithoutAModelFailsAndHasNoDimensions) {
  FeatureExtractor extractor;
  EXPECT_FALSE(extractor.melCount());
  SignpostRecorder signposts;
  try {
    (void)extractor.logMelSpectrogram(MultiArray({480000}, DataType::float32));
    // Without this a call that returned normally would skip the catch block and pass.
    FAIL() << "predicted without a model";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e, WhisperError::modelsUnavailable("Models are unavailable"));
  }
  EXPECT_TRUE(signposts.events.empty());
}

TEST(FeatureExtractor, CancelledTaskFailsBeforeAnyPrediction) {
  FeatureExtractor extractor;
  auto model = scriptedMel({1, 80, 1, 3000});
  extractor.model = model;
  std::stop_source stop;
  // The stop is requested before the scope opens, so the first call already finds it and the model
  // is never run.
  stop.request_stop();
  CancellationScope scope(stop.get_token());
  SignpostRecorder signposts;
  EXPECT_THROW((void)extractor.logMelSpectrogram(MultiArray({480000}, DataType::float32)), CancellationError);
  EXPECT_EQ(model->predictions(), 0);
  EXPECT_TRUE(signposts.events.empty());
}

// The first case gives 16000 samples to a model that takes 480000; the second has a model that
// answers with no features at all. Both fail as a ModelError that names the feature concerned,
// audio on the way in and melspectrogram_features on the way out.
TEST(FeatureExtractor, FailedPredictionEndsTheSignpostAndPassesTheErrorOn) {
  const struct {
    const char* name;
    std::shared_ptr<ScriptedModel> model;
    MultiArray input;
    const char* named;  // the feature the error must name
  } cases[] = {
      {"input of the wrong length", scriptedMel({1, 80, 1, 3000}), MultiArray({16000}, DataType::float32), "audio"},
      {"output left out",
       scriptedMel({1, 80, 1, 3000},
                   [](const auto&) { return std::make_unique<platform::ml::DictionaryFeatureProvider>(); }),
       MultiArray({480000}, DataType::float32), "melspectrogram_features"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureExtractor extractor;
    extractor.model = c.model;
    SignpostRecorder signposts;
    try {
      (void)extractor.logMelSpectrogram(c.input);
      // Records the failure and goes on, where FAIL would return and leave out the remaining case.
      ADD_FAILURE() << "no error";
    } catch (const platform::ml::ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
    // Even the input that does not fit gives two events, so the signpost begins before the input
    // is checked.
    ASSERT_EQ(signposts.events.size(), 2u);
    EXPECT_EQ(signposts.events[1].phase, SignpostEvent::Phase::end);
  }
}

// The count is entry 1 of the output shape, whatever follows it: 1, 80 is enough to give 80. A
// shape with one entry or none has no such place and gives no count.
TEST(FeatureExtractor, MelCountNeedsAShapeThatHasIt) {
  const struct {
    std::vector<int> shape;
    std::optional<int> want;
  } cases[] = {{{1, 128, 1, 3000}, 128}, {{1, 80}, 80}, {{3000}, std::nullopt}, {{}, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    FeatureExtractor extractor;
    extractor.model = scriptedMel(c.shape);
    EXPECT_EQ(extractor.melCount(), c.want);
  }
  // The shape would give 80, but the output is called features. The count is looked up under
  // melspectrogram_features, so none is found.
  FeatureExtractor other;
  other.model =
      std::make_shared<ScriptedModel>(ScriptedModel::oneInOneOut("audio", {480000}, "features", {1, 80, 1, 3000}));
  EXPECT_FALSE(other.melCount());
}

}  // namespace
}  // namespace quindle::engine
