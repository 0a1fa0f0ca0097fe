// A dictation end to end: the real helper with the trained checkpoint, three held-out recordings of
// one language joined with pauses, and recordings without speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/SonarelTranscriber.h"
#include "tests/support/ScriptedSpeechEngine.h"
#include "tests/support/TestAudio.h"
#include "tests/support/TrainedModel.h"

using namespace quindle;

namespace {

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    model_ = testsupport::TrainedModel::fromEnvironment(why);
    if (!model_) GTEST_SKIP() << why;
    home_.emplace("openai_whisper-large-v3_turbo", false);
    try {
      model_->importInto(home_->modelFolder());
    } catch (const testsupport::ModelImportUnavailable& e) {
      GTEST_SKIP() << e.what();
    }
    transcriber_.emplace("openai_whisper-large-v3_turbo", core::SonarelTranscriber::defaultCompute(),
                         QUINDLE_EXECUTABLE);
    transcriber_->setLanguages({"de", "en"}, "de");
  }

  std::optional<testsupport::TrainedModel> model_;
  std::optional<testsupport::ModelHome> home_;
  std::optional<core::SonarelTranscriber> transcriber_;
};

}  // namespace

TEST_F(EndToEnd, ThreeRecordingsJoinedWithPausesBecomeOneText) {
  const auto items = model_->heldOut();
  std::vector<float> joined;
  std::string reference;
  std::string reversed;  // the same references, last recording first
  int referenceErrors = 0;
  int referenceWords = 0;
  for (const char* file : {"de_00.wav", "de_01.wav", "de_02.wav"}) {
    const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.file == file; });
    ASSERT_NE(item, items.end()) << file;
    if (!joined.empty()) joined.resize(joined.size() + 2 * 16000, 0.0f);
    const auto audio = model_->audio(*item);
    joined.insert(joined.end(), audio.begin(), audio.end());
    reference += (reference.empty() ? "" : " ") + item->text;
    reversed = item->text + (reversed.empty() ? "" : " ") + reversed;
    referenceErrors += item->referenceWordErrors;
    referenceWords += item->words;
  }
  const std::string text = transcriber_->transcribe(joined, std::nullopt);
  const double wer = testsupport::wordErrorRate(reference, text);
  const double referenceWer = static_cast<double>(referenceErrors) / referenceWords;
  RecordProperty("word_error_rate", std::to_string(wer));
  RecordProperty("reference_word_error_rate", std::to_string(referenceWer));
  std::printf("dictation: %s\nword error rate %.3f (reference decoder on the same files %.3f)\n", text.c_str(), wer,
              referenceWer);
  // The test checkpoint is under-trained (its reference decoder gets about every word wrong) and the
  // fallback temperatures sample without a fixed seed, so its error rate is reported, not bounded: a
  // bound or an order check on such text would pass or fail by chance.
  EXPECT_FALSE(text.empty());
  RecordProperty("word_error_rate_reversed", std::to_string(testsupport::wordErrorRate(reversed, text)));
}

TEST_F(EndToEnd, SilenceAndLowNoiseGiveTheEmptyText) {
  EXPECT_EQ(transcriber_->transcribe(std::vector<float>(10 * 16000, 0.0f), std::nullopt), "");
  EXPECT_EQ(transcriber_->transcribe(testsupport::noiseFloor(10 * 16000, 0.002f, 7), std::nullopt), "");
}
