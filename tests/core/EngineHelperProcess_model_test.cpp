// The real executable in its helper role with the trained checkpoint installed as its model.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/EngineReply.h"
#include "core/EngineRequest.h"
#include "core/Wire.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/process/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedSpeechEngine.h"
#include "tests/support/TrainedModel.h"

using namespace quindle;

TEST(EngineHelperProcessModel, AnswersLoadAndThenRunOnAHeldOutRecordingWithItsText) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  testsupport::ModelHome home("openai_whisper-large-v3_turbo", false);  // XDG_DATA_HOME for the helper too
  model->importInto(home.modelFolder());
  auto helper = platform::process::ChildProcess::spawn(QUINDLE_EXECUTABLE, {"--engine-helper"});
  const auto exchange = [&](const core::EngineRequest& request, const std::vector<float>& audio) {
    core::Wire::write(helper.stdinFd(), platform::json::encode(request), audio);
    return platform::json::decode<core::EngineReply>(core::Wire::readFrame(helper.stdoutFd()).json);
  };

  const auto loaded = exchange(core::EngineRequest::load(), {});
  ASSERT_TRUE(loaded.ok) << loaded.error.value_or("");
  EXPECT_GT(loaded.footprintMB, 0.0);

  const auto items = model->heldOut();
  const auto item = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.file == "de_00.wav"; });
  ASSERT_NE(item, items.end());
  // The reference decoder's settings: plain arg-max from [sot], one attempt, no thresholds; the model
  // itself predicts the language and task tokens, as it did for the reference.
  engine::DecodingOptions options({.temperatureFallbackCount = 0,
                                   .usePrefillPrompt = false,
                                   .detectLanguage = false,
                                   .withoutTimestamps = true,
                                   .compressionRatioThreshold = std::nullopt,
                                   .logProbThreshold = std::nullopt,
                                   .firstTokenLogProbThreshold = std::nullopt,
                                   .noSpeechThreshold = std::nullopt});
  const auto reply = exchange(core::EngineRequest{"run", false, options}, model->audio(*item));
  ASSERT_TRUE(reply.ok) << reply.error.value_or("");
  ASSERT_TRUE(reply.results.has_value());
  std::string text;
  for (const auto& r : *reply.results) text += r.text;
  // The greedy transcription of the reference decoder, which this model gives for this recording.
  EXPECT_EQ(text.substr(text.find_first_not_of(' ')), item->referenceHypothesis);

  helper.closeStdin();
  EXPECT_TRUE(helper.wait().success());
}
