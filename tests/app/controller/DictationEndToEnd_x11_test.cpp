// A dictation end to end: a held-out recording of the trained test checkpoint is played into a pipe
// source of the shared sound server while the dictation model records from that source; the real
// executable transcribes it in its engine-helper role, and the text lands on the test desktop's
// clipboard, in the history and in the kept recording.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <thread>

#include "app/audio/AudioRecorder.h"
#include "app/audio/LastRecording.h"
#include "app/audio/SilenceTrimmer.h"
#include "app/base/NotificationBus.h"
#include "app/base/QtScheduler.h"
#include "app/delivery/QtClipboard.h"
#include "app/model/AppState.h"
#include "app/model/WaitEstimate.h"
#include "core/EngineHelper.h"
#include "core/SonarelTranscriber.h"
#include "engine/Core/Text/SamplingSeed.h"
#include "platform/media/capture/SoundServer.h"
#include "tests/app/DesktopClipboard.h"
#include "tests/app/DictationFakes.h"
#include "tests/app/PipeSource.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedSpeechEngine.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using Kind = AppState::Phase::Kind;

// The real recorder, remembering what its last recording was.
class KeepingRecorder final : public Recorder {
 public:
  explicit KeepingRecorder(AudioRecorder::Input input) : recorder_(std::move(input)) {}
  void start() override { recorder_.start(); }
  std::vector<float> stop() override {
    last = recorder_.stop();
    return last;
  }
  [[nodiscard]] bool isRunning() const override { return recorder_.isRunning(); }
  [[nodiscard]] AudioSink& sink() override { return recorder_.sink(); }
  std::vector<float> last;

 private:
  AudioRecorder recorder_;
};

std::int16_t pcm16(float sample) { return static_cast<std::int16_t>(std::lround(sample * 32768.0f)); }

TEST(DictationEndToEnd, AHeldOutRecordingBecomesTheClipboardsText) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  try {
    (void)platform::media::SoundServer::connect();
  } catch (const std::exception& error) {
    QUINDLE_FIXTURE_MISSING() << "no sound server: " << error.what();
  }

  testing::TempFolder folder{"dictation_e2e"};
  // Set beside the rest of the environment: the sound server and the desktop are found through it.
  ::setenv("TARNWICK_HISTORY_ROOT", (folder / "root").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  testsupport::ModelHome home("openai_whisper-large-v3_turbo", false);  // the helper's XDG_DATA_HOME too
  model->importInto(home.modelFolder());
  // The checkpoint fails greedy decoding's checks on every recording, so its texts are sampled: with the
  // seed fixed, in the helper (which reads it as it starts) and here, they repeat.
  constexpr std::uint64_t kSeed = 20261215;
  ::setenv(std::string(core::EngineHelper::kTestSeedVariable).c_str(), std::to_string(kSeed).c_str(), 1);
  core::SonarelTranscriber transcriber("openai_whisper-large-v3_turbo", core::SonarelTranscriber::defaultCompute(),
                                       fs::path(QUINDLE_EXECUTABLE));
  transcriber.setLanguages({"de", "en"}, "de");

  auto longest = model->longestWithWords();
  ASSERT_TRUE(longest) << "no held-out recording with a reference text";
  const testsupport::HeldOut& item = longest->first;
  const std::vector<float>& wav = longest->second;

  testsupport::PipeSource source(folder.path());
  if (!source.loaded()) QUINDLE_FIXTURE_MISSING() << "the sound server refused a pipe source";

  testsupport::desktopApp(desktop);
  QtScheduler scheduler;
  QtClipboard clipboard;
  KeepingRecorder recorder({.server = {}, .source = source.name()});
  fakes::WaitRates rates;
  WaitEstimate wait{rates, [](std::string_view) {}};
  fakes::LogLines logs;
  History history{[](std::string_view) {}};
  NotificationBus bus;
  AppState state(AppState::Services{
      .scheduler = scheduler,
      .transcriber = transcriber,
      .recorder = recorder,
      .clipboard = clipboard,
      .history = history,
      .waitEstimate = wait,
      .notifications = bus,
      .log = [&](std::string_view line) { logs.add(line); },
      .ensureAccess = {},
      .saveDictationHTML = [] { return false; },
      .pageFolder = {},
      .newStream = {},
      .keptFolder = {},
  });

  state.startRecording();
  ASSERT_EQ(state.phase().kind, Kind::recording) << (logs.lines().empty() ? "" : logs.lines().back());
  // The recording, then half a second of silence that pushes its last partial block through the server.
  std::vector<std::int16_t> played;
  for (const float s : wav) played.push_back(pcm16(s));
  const std::size_t tail = 8000;
  played.resize(played.size() + tail, 0);
  bool written = false;
  std::thread player([&] { written = source.write(played); });
  // Blocks come whole (4096 frames): once one block past the WAV has come, all of the WAV has.
  const std::size_t enough = wav.size() + AudioRecorder::kBlockFrames;
  const bool arrived =
      testsupport::runLoopUntil([&] { return recorder.sink().count() >= enough; }, std::chrono::seconds(60));
  player.join();
  ASSERT_TRUE(written);
  ASSERT_TRUE(arrived) << recorder.sink().count() << " of " << enough << " samples arrived";
  state.stopAndTranscribe();
  ASSERT_EQ(state.phase().kind, Kind::transcribing);
  ASSERT_TRUE(
      testsupport::runLoopUntil([&] { return state.phase().kind != Kind::transcribing; }, std::chrono::seconds(300)));
  ASSERT_EQ(state.phase().kind, Kind::result) << state.phase().text;

  // The recording is the WAV, sample for sample, and the silence after it.
  const std::vector<float>& recording = recorder.last;
  ASSERT_GE(recording.size(), wav.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < recording.size(); ++i) {
    const std::int16_t expected = i < wav.size() ? played[i] : 0;
    if (recording[i] * 32768.0f != static_cast<float>(expected)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);

  const std::string text = *state.lastResult.get();
  EXPECT_FALSE(text.empty());
  ASSERT_FALSE(history.entries.get().empty());
  const auto& entry = history.entries.get().front();
  EXPECT_EQ(entry.text, text);
  EXPECT_EQ(state.lastEntryID(), entry.id);
  EXPECT_EQ(testsupport::xclipOut(desktop, "clipboard"), text);
  EXPECT_EQ(testsupport::xclipOut(desktop, "primary"), text);

  ASSERT_TRUE(entry.audio.has_value());
  const auto kept = LastRecording::load(LastRecording::folder() / *entry.audio);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, recording);

  // The retry converts the same samples again, to the same words.
  ASSERT_TRUE(state.canRetryLastTranscription());
  state.retryLastTranscription();
  ASSERT_TRUE(
      testsupport::runLoopUntil([&] { return state.phase().kind != Kind::transcribing; }, std::chrono::seconds(300)));
  ASSERT_EQ(state.phase().kind, Kind::result) << state.phase().text;
  const std::string retried = *state.lastResult.get();
  EXPECT_EQ(retried, text);
  EXPECT_EQ(state.phase().text, retried);
  EXPECT_EQ(testsupport::xclipOut(desktop, "clipboard"), retried);
  EXPECT_EQ(history.entries.get().front().text, retried);

  // The transcriber in this process, with the same languages and seed, on the kept recording trimmed as a
  // dictation trims it, gives the dictation's text.
  core::SonarelTranscriber local("openai_whisper-large-v3_turbo", core::SonarelTranscriber::defaultCompute(),
                                 std::nullopt);
  local.setLanguages({"de", "en"}, "de");
  engine::setSamplingSeed(kSeed);
  const std::string direct =
      local.transcribe(SilenceTrimmer::trim(*kept, LastRecording::kSampleRate, 0.5).samples, std::nullopt);
  engine::setSamplingSeed(std::nullopt);
  EXPECT_EQ(direct, text);
  std::cout << "held-out " << item.file << " (" << wav.size() << " samples)\n"
            << "  dictation:   " << text << "\n"
            << "  retried:     " << retried << "\n"
            << "  transcriber: " << direct << "\n"
            << "  reference:   " << item.referenceHypothesis << "\n";
  ::testing::Test::RecordProperty("dictation", text);
  ::testing::Test::RecordProperty("transcriber", direct);
}

}  // namespace
}  // namespace quindle::app
