// A dictation: its timed lines become one clean text, and dictations run one after another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/SonarelTranscriber.h"
#include "tests/support/ScriptedSpeechEngine.h"

using namespace quindle;
using core::SonarelTranscriber;
using ::testing::HasSubstr;
using testsupport::EngineCall;
using testsupport::ModelHome;
using testsupport::Recording;
using testsupport::ScriptedEngines;

namespace {

std::unique_ptr<SonarelTranscriber> inProcess(ScriptedEngines& engines) {
  return std::make_unique<SonarelTranscriber>("openai_whisper-large-v3_turbo", SonarelTranscriber::defaultCompute(),
                                              std::nullopt, engines.factory());
}

}  // namespace

TEST(DictationText, LinesAreJoinedAndCleanedWithTheRemovalLogged) {
  ModelHome home;
  ScriptedEngines engines;
  engines.onRun([](const EngineCall& call) { return testsupport::say("Das ist gut. Vielen Dank.", call); });
  auto transcriber = inProcess(engines);
  ::testing::internal::CaptureStderr();
  const std::string text = transcriber->transcribe(Recording().silence(1).tone(2, 0.1f).silence(1).samples(), "de");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "Das ist gut.");
  EXPECT_THAT(log, HasSubstr("engine: filter removed: Vielen Dank.\n"));
}

TEST(DictationText, ARecordingWithoutSpeechGivesTheEmptyText) {
  ModelHome home;
  ScriptedEngines engines;
  engines.onRun([](const EngineCall& call) { return testsupport::say("erfunden", call); });
  auto transcriber = inProcess(engines);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(transcriber->transcribe(Recording().silence(10).samples(), std::nullopt), "");
  EXPECT_EQ(transcriber->transcribe({}, std::nullopt), "");
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(engines.calls().empty());
}

TEST(DictationText, TwoDictationsStartedTogetherRunOneAfterTheOther) {
  ModelHome home;
  ScriptedEngines engines;
  std::promise<void> secondStarted;
  auto started = secondStarted.get_future().share();
  engines.onRun([](const EngineCall& call) {
    return testsupport::say(call.near(0.1f) ? "erstes Diktat" : "zweites Diktat", call);
  });
  engines.onLang([&](const EngineCall& call) {
    // The first dictation's first engine call waits until the second dictation has begun, and then
    // some, so that an engine call of the second could slip in between the first's calls.
    if (call.near(0.1f) && call.index == 0) {
      started.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return std::map<std::string, float>{{"de", 0}};
  });
  auto transcriber = inProcess(engines);
  ::testing::internal::CaptureStderr();
  transcriber->prepare();
  // Pieces of 3 s, without a language: each dictation makes a language call, a piece detection and a run.
  const auto first = Recording().silence(1).tone(3, 0.1f).silence(1).samples();
  const auto second = Recording().silence(1).tone(3, 0.2f).silence(1).samples();
  auto a = std::async(std::launch::async, [&] { return transcriber->transcribe(first, std::nullopt); });
  // Wait until the first dictation is inside its engine calls before starting the second.
  while (engines.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto b = std::async(std::launch::async, [&] {
    secondStarted.set_value();
    return transcriber->transcribe(second, std::nullopt);
  });
  EXPECT_EQ(a.get(), "erstes Diktat");
  EXPECT_EQ(b.get(), "zweites Diktat");
  (void)::testing::internal::GetCapturedStderr();

  const auto calls = engines.calls();
  ASSERT_EQ(calls.size(), 6u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(calls[i].near(i < 3 ? 0.1f : 0.2f)) << "the second dictation's calls come after all of the first's";
  }
}
