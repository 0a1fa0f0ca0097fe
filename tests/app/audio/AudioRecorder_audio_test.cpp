// Capture from real sound servers: the shared one the test script starts (its null sink "quindle_null"
// plays a 330 Hz tone, 44.1 kHz stereo), read through a named source, never by changing its default; and
// private ones of the test's own where sources must come and go.
#include "app/audio/AudioRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/model/AppState.h"
#include "platform/media/MediaError.h"
#include "platform/media/capture/SoundServer.h"
#include "tests/app/DictationFakes.h"
#include "tests/app/audio/PrivateSoundServer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using platform::media::SoundServer;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

bool sharedServerHas(const std::string& source) {
  try {
    for (const auto& d : SoundServer::connect()->captureDevices()) {
      if (d.name == source) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

TEST(AudioRecorder, OutputCapacityPerBlock) {
  struct Case {
    double rate;
    std::uint32_t capacity;
  };
  for (const auto& c : {Case{48000, 1382}, Case{44100, 1503}, Case{16000, 4112}}) {
    EXPECT_EQ(AudioRecorder::outputCapacity(c.rate, AudioRecorder::kBlockFrames), c.capacity) << c.rate;
  }
}

TEST(AudioRecorder, StopWithoutStartGivesNothing) {
  AudioRecorder recorder({.server = "unix:/nonexistent/quindle", .source = std::nullopt});
  EXPECT_TRUE(recorder.stop().empty());
  EXPECT_FALSE(recorder.isRunning());
}

// The null sink's monitor delivers a stereo 44.1 kHz tone in blocks of 4096 frames; resampled with one
// converter that carries its state across blocks, the 16 kHz result is a clean sine with no click where
// two blocks join.
TEST(AudioRecorder, TheToneComesOutACleanSineAcrossBlockJoins) {
  const std::string monitor = "quindle_null.monitor";
  if (!sharedServerHas(monitor)) QUINDLE_FIXTURE_MISSING() << "no sound server with " << monitor << " (scripts/test)";
  AudioRecorder recorder({.server = {}, .source = monitor});
  recorder.start();
  ASSERT_TRUE(recorder.isRunning());
  ASSERT_TRUE(waitUntil([&] { return recorder.sink().count() >= 8000; }));
  const std::size_t before = recorder.sink().count();
  recorder.start();  // running already: the samples so far stay
  EXPECT_GE(recorder.sink().count(), before);
  const std::vector<float> samples = recorder.stop();
  EXPECT_FALSE(recorder.isRunning());
  ASSERT_GE(samples.size(), 8000u);
  EXPECT_GT(recorder.sink().rms(), 0.0f) << "the level of the last block stays after stop";

  // Least-squares fit of a 330 Hz sine (and an offset) to everything after the resampler's first block.
  const std::size_t skip = 2000;
  const double w = 2 * std::numbers::pi * 330.0 / 16000.0;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t i = skip; i < samples.size(); ++i) {
    const double s = std::sin(w * i), c = std::cos(w * i);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += samples[i] * s;
    yc += samples[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  const double amplitude = std::hypot(a, b);
  ASSERT_GT(amplitude, 0.01) << "the tone is there";
  double worst = 0, sum = 0;
  for (std::size_t i = skip; i < samples.size(); ++i) {
    const double residual = samples[i] - (a * std::sin(w * i) + b * std::cos(w * i));
    worst = std::max(worst, std::fabs(residual));
    sum += residual * residual;
  }
  const double rms = std::sqrt(sum / static_cast<double>(samples.size() - skip));
  // The resampler and the 16-bit null sink leave about 3e-5 of the amplitude; a filter restarted at every
  // join leaves some 4e-2 there, a dropped or repeated sample about 0.13.
  EXPECT_LT(worst / amplitude, 0.002) << "worst residual " << worst << " at amplitude " << amplitude;
  EXPECT_LT(rms / amplitude, 0.001);
}

class PrivateServerTest : public ::testing::Test {
 protected:
  PrivateServerTest() {
    state = std::make_unique<AppState>(AppState::Services{
        .scheduler = scheduler,
        .transcriber = transcriber,
        .recorder = recorder,
        .clipboard = clipboard,
        .history = history,
        .waitEstimate = wait,
        .notifications = bus,
        .log = [this](std::string_view line) { logs.add(line); },
        .ensureAccess = {},
        .saveDictationHTML = [] { return false; },
        .pageFolder = {},
        .newStream = {},
        .keptFolder = {},
    });
  }
  ~PrivateServerTest() override { state.reset(); }

  testing::TempFolder folder{"private_sound_test"};
  testing::ScopedEnvironment env{{"TARNWICK_HISTORY_ROOT", (folder / "root").string()},
                                 {"LANGUAGE", "de_DE"},
                                 {"XDG_CONFIG_HOME", (folder / "config").string()}};
  testing::PrivateSoundServer server{"private_sound_server"};
  fakes::LogLines logs;
  AudioRecorder recorder{{.server = server.address(), .source = std::nullopt},
                         [this](std::string_view line) { logs.add(line); }};
  VirtualScheduler scheduler;
  fakes::Transcriber transcriber;
  fakes::Clipboard clipboard;
  fakes::WaitRates rates;
  WaitEstimate wait{rates, [](std::string_view) {}};
  History history{[](std::string_view) {}};
  NotificationBus bus;
  std::unique_ptr<AppState> state;
};

TEST_F(PrivateServerTest, UnreachableThenWithoutSourcesThenWorking) {
  // Nothing listens yet.
  state->startRecording();
  EXPECT_EQ(state->phase().kind, AppState::Phase::Kind::error);
  EXPECT_TRUE(logs.contains("recorder.start FAILED: Cannot reach the sound server")) << logs.lines().back();

  if (!server.start()) QUINDLE_FIXTURE_MISSING() << "could not start a private pulseaudio";
  state->retryAfterError();
  EXPECT_EQ(state->phase(), AppState::Phase::error("Kein Mikrofon-Eingang gefunden."));
  EXPECT_TRUE(logs.contains("recorder.start FAILED: Kein Mikrofon-Eingang gefunden."));

  ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=private_null rate=48000 channels=2"));
  state->retryAfterError();
  ASSERT_EQ(state->phase().kind, AppState::Phase::Kind::recording);
  ASSERT_TRUE(waitUntil([&] { return recorder.sink().count() >= 1600; }));
  state->cancelRecording(false);
  EXPECT_FALSE(recorder.isRunning());
}

TEST_F(PrivateServerTest, ASourceRemovedMidRecordingEndsWithWhatWasCaptured) {
  if (!server.start()) QUINDLE_FIXTURE_MISSING() << "could not start a private pulseaudio";
  ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=going rate=16000 channels=1"));
  recorder.start();
  ASSERT_TRUE(waitUntil([&] { return recorder.sink().count() >= 4096; }));
  ASSERT_TRUE(server.pactl("unload-module module-null-sink"));
  ASSERT_TRUE(waitUntil([&] { return logs.contains("recorder: input \"going.monitor\" ended"); }));
  const std::size_t captured = recorder.sink().count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<float> samples = recorder.stop();
  EXPECT_GE(samples.size(), captured);
  EXPECT_EQ(logs.count("recorder: input"), 1);
  EXPECT_FALSE(recorder.isRunning());
}

}  // namespace
}  // namespace quindle::app
