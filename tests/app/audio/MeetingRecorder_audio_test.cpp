// Meetings recorded from real sound servers: the shared one the test script starts (a 440 Hz sine source
// "quindle_sine" and the monitor of the null sink "quindle_null", into which a 330 Hz tone plays), named
// explicitly so that its defaults stay untouched, and private ones where devices and the server itself
// must come and go.
#include "app/audio/MeetingRecorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

#include "platform/media/capture/SoundServer.h"
#include "platform/media/read/SoundFileReader.h"
#include "tests/app/DictationFakes.h"
#include "tests/app/audio/PrivateSoundServer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using platform::media::PcmBuffer;
using platform::media::SoundFileReader;
using platform::media::SoundServer;

const std::string kSine = "quindle_sine";
const std::string kMonitor = "quindle_null.monitor";

bool sharedServerHas(const std::vector<std::string>& sources) {
  try {
    const auto devices = SoundServer::connect()->captureDevices();
    for (const auto& name : sources) {
      if (std::none_of(devices.begin(), devices.end(), [&](const auto& d) { return d.name == name; })) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::vector<float> samplesOf(const std::filesystem::path& path) {
  auto reader = SoundFileReader::open(path);
  std::vector<float> all;
  auto buffer = PcmBuffer::make(reader.format(), 16000);
  while (const std::uint32_t n = reader.read(*buffer, 16000)) {
    const auto got = buffer->frames(0);
    all.insert(all.end(), got.begin(), got.end());
  }
  return all;
}

// Frames in a recording that is still being written; 0 while it is missing or caught between its samples
// and its header.
std::int64_t framesIn(const std::filesystem::path& path) {
  try {
    return SoundFileReader::open(path).length();
  } catch (const std::exception&) {
    return 0;
  }
}

struct SineFit {
  double amplitude = 0;
  double residual = 0;  // RMS of what the sine does not explain, relative to the amplitude
};

// Least-squares fit of one sine of `hz` (and an offset-free phase) at 16 kHz to the samples from `skip` on.
SineFit fit(const std::vector<float>& samples, double hz, std::size_t skip = 400) {
  const double w = 2 * std::numbers::pi * hz / 16000.0;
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
  if (det == 0) return {};
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sum = 0;
  for (std::size_t i = skip; i < samples.size(); ++i) {
    const double r = samples[i] - (a * std::sin(w * i) + b * std::cos(w * i));
    sum += r * r;
  }
  SineFit result;
  result.amplitude = std::hypot(a, b);
  result.residual = std::sqrt(sum / static_cast<double>(samples.size() - skip)) / std::max(result.amplitude, 1e-12);
  return result;
}

// Every sample of the mix is tanh of the sum of the recordings' samples at the same position.
void expectMixOf(const std::vector<float>& mixed, const std::vector<std::vector<float>>& inputs) {
  std::size_t longest = 0;
  for (const auto& input : inputs) longest = std::max(longest, input.size());
  ASSERT_EQ(mixed.size(), longest);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    float sum = 0;
    for (const auto& input : inputs) sum += i < input.size() ? input[i] : 0.0f;
    ASSERT_FLOAT_EQ(mixed[i], std::tanh(sum)) << "at " << i;
  }
}

class MeetingRecording : public ::testing::Test {
 protected:
  testing::TempFolder dir{"meeting_audio"};
  std::filesystem::path folder = dir / "meeting_2026-12-13_14-50";
  fakes::LogLines logs;
  MeetingRecorder::LogLine log = [this](std::string_view line) { logs.add(line); };
};

TEST_F(MeetingRecording, RecordsBothSourcesInFilesOfTheirOwnAndMixesThem) {
  if (!sharedServerHas({kSine, kMonitor}))
    QUINDLE_FIXTURE_MISSING() << "no " << kSine << " and " << kMonitor << " (scripts/test)";
  MeetingRecorder recorder(folder, {.server = {}, .microphone = kSine, .systemSound = kMonitor}, log);
  const auto started = std::chrono::steady_clock::now();
  recorder.start();
  EXPECT_EQ(recorder.systemAudioError(), std::nullopt);
  EXPECT_TRUE(logs.contains("meeting: system sound recording"));
  // A monitor begins to deliver only some time after it is opened (more than a second when the server is
  // busy); the three seconds count from then.
  ASSERT_TRUE(waitUntil([&] { return framesIn(folder / "systemton.caf") > 0; }));
  // Each source's level is seen while it records: the window shows a microphone that hears nothing.
  const auto levels = recorder.levels();
  EXPECT_TRUE(waitUntil([&] { return levels->microphone > 0 && levels->systemSound > 0; }))
      << levels->microphone << " " << levels->systemSound;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(recorder.stop(), folder / "meeting.caf");
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const std::vector<float> mic = samplesOf(folder / "mikrofon.caf");
  const std::vector<float> system = samplesOf(folder / "systemton.caf");
  // The sine source hands over two seconds at a time, the monitor some 0.1 s.
  for (const auto& [name, samples, hz, other, least] :
       {std::tuple{"mikrofon.caf", &mic, 440.0, 330.0, 1.9}, std::tuple{"systemton.caf", &system, 330.0, 440.0, 2.9}}) {
    SCOPED_TRACE(name);
    EXPECT_GE(static_cast<double>(samples->size()) / 16000, least);
    EXPECT_LE(static_cast<double>(samples->size()) / 16000, elapsed + 2.1);
    const SineFit tone = fit(*samples, hz);
    EXPECT_GT(tone.amplitude, 0.01);
    EXPECT_LT(tone.residual, 0.01) << "one clean tone of " << hz << " Hz";
    EXPECT_LT(fit(*samples, other).amplitude, tone.amplitude / 100);
  }
  expectMixOf(samplesOf(folder / "meeting.caf"), {mic, system});
}

// A known signal is played into a private playback device of 16 kHz mono float samples, whose monitor is
// the microphone: converted at the same rate, every sample comes through unchanged. The meeting is stopped
// as soon as a second listener on the monitor has heard the signal's end, while its last samples still wait
// in the recorder's partial block or on its queue: the file must hold the whole signal, in order.
TEST_F(MeetingRecording, StoppingKeepsEveryBlock) {
  testing::PrivateSoundServer server("meeting_drain");
  if (!server.start()) QUINDLE_FIXTURE_MISSING() << "could not start a private pulseaudio";
  ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=drain_out rate=16000 channels=1 format=float32le"));
  std::vector<float> signal(24000);
  for (std::size_t k = 0; k < signal.size(); ++k) signal[k] = static_cast<float>(k % 4000 + 1) / 8192.0f;
  const auto raw = dir / "signal.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(signal.data()),
              static_cast<std::streamsize>(signal.size() * sizeof(float)));
  }

  std::mutex mutex;
  std::vector<float> heard;
  auto listener = SoundServer::connect(server.address());
  auto capture = listener->record(
      "drain_out.monitor", SoundServer::Format{16000, 1}, 160,
      [&](std::span<const float> block) {
        std::lock_guard lock(mutex);
        heard.insert(heard.end(), block.begin(), block.end());
      },
      [](const std::string&) {});
  MeetingRecorder recorder(folder, {.server = server.address(), .microphone = "drain_out.monitor", .systemSound = {}},
                           log);
  recorder.start();
  const std::string play = "pacat -p --raw --format=float32le --rate=16000 --channels=1 -s " + server.address() +
                           " -d drain_out " + raw.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(play.c_str()), 0);
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return std::count(heard.begin(), heard.end(), signal.back()) == 6;  // the value ends each of 6 ramps
  })) << "the listener heard the whole signal";
  (void)recorder.stop();
  capture.reset();

  // A device that starts playing drops its first few milliseconds, for every listener alike; from there on
  // the file holds every sample of the signal, its end included.
  const std::vector<float> mic = samplesOf(folder / "mikrofon.caf");
  const auto first = std::find_if(mic.begin(), mic.end(), [](float s) { return s != 0; });
  ASSERT_NE(first, mic.end());
  const auto skipped = static_cast<std::size_t>(*first * 8192) - 1;
  ASSERT_LT(skipped, 800u);
  ASSERT_GE(static_cast<std::size_t>(mic.end() - first), signal.size() - skipped) << "the signal's end is missing";
  for (std::size_t k = skipped; k < signal.size(); ++k) {
    ASSERT_EQ(first[static_cast<std::ptrdiff_t>(k - skipped)], signal[k]) << k;
  }
}

TEST_F(MeetingRecording, AMissingMonitorRecordsTheMicrophoneAlone) {
  if (!sharedServerHas({kSine})) QUINDLE_FIXTURE_MISSING() << "no " << kSine << " (scripts/test)";
  MeetingRecorder recorder(folder, {.server = {}, .microphone = kSine, .systemSound = "quindle_no_such.monitor"}, log);
  recorder.start();
  EXPECT_EQ(recorder.systemAudioError(), "Keine Tonausgabe gefunden.");
  EXPECT_TRUE(logs.contains("meeting: system sound NOT recorded: Keine Tonausgabe gefunden."));
  // A busy server can hold the first delivery back for more than a second.
  EXPECT_TRUE(waitUntil([&] { return framesIn(folder / "mikrofon.caf") > 0; })) << "the microphone delivered nothing";
  (void)recorder.stop();
  EXPECT_FALSE(std::filesystem::exists(folder / "systemton.caf"));
  const std::vector<float> mic = samplesOf(folder / "mikrofon.caf");
  EXPECT_FALSE(mic.empty());
  expectMixOf(samplesOf(folder / "meeting.caf"), {mic});
}

TEST_F(MeetingRecording, NoServerIsCodeOneAndLeavesOnlyTheFolder) {
  MeetingRecorder recorder(folder, {.server = "unix:" + (dir / "nobody").string(), .microphone = {}, .systemSound = {}},
                           log);
  try {
    recorder.start();
    ADD_FAILURE() << "started";
  } catch (const MeetingError& error) {
    EXPECT_EQ(error.code(), 1);
    EXPECT_STREQ(error.what(), "Kein Mikrofon gefunden.");
  }
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Devices of a private server: none at all (no microphone), then a source without any playback device (no
// monitor to record the computer's sound from), then a playback device whose monitor is the default.
TEST_F(MeetingRecording, TheDefaultsOfAServerThatGainsDevices) {
  testing::PrivateSoundServer server("meeting_devices");
  if (!server.start()) QUINDLE_FIXTURE_MISSING() << "could not start a private pulseaudio";
  const MeetingRecorder::Sources sources{.server = server.address(), .microphone = {}, .systemSound = {}};
  {
    MeetingRecorder recorder(dir / "none", sources, log);
    try {
      recorder.start();
      ADD_FAILURE() << "started";
    } catch (const MeetingError& error) {
      EXPECT_EQ(error.code(), 1);
    }
  }
  ASSERT_TRUE(server.pactl("load-module module-sine-source source_name=private_sine rate=16000 frequency=500"));
  ASSERT_TRUE(server.pactl("set-default-source private_sine"));
  {
    MeetingRecorder recorder(dir / "mic", sources, log);
    recorder.start();
    EXPECT_EQ(recorder.systemAudioError(), "Keine Tonausgabe gefunden.");
    (void)recorder.stop();
    EXPECT_FALSE(std::filesystem::exists(dir / "mic" / "systemton.caf"));
  }
  ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=private_out rate=44100 channels=2"));
  ASSERT_TRUE(server.pactl("set-default-sink private_out"));
  ASSERT_TRUE(server.pactl("set-default-source private_sine"));
  {
    MeetingRecorder recorder(dir / "both", sources, log);
    recorder.start();
    EXPECT_EQ(recorder.systemAudioError(), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)recorder.stop();
    EXPECT_TRUE(std::filesystem::exists(dir / "both" / "meeting.caf"));
  }
}

TEST_F(MeetingRecording, AServerThatDiesStillLeavesItsRecordingsMixed) {
  testing::PrivateSoundServer server("meeting_dies");
  if (!server.start()) QUINDLE_FIXTURE_MISSING() << "could not start a private pulseaudio";
  ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=private_out rate=48000 channels=2"));
  ASSERT_TRUE(server.pactl("load-module module-sine sink=private_out frequency=600"));
  MeetingRecorder recorder(folder, {.server = server.address(), .microphone = "private_out.monitor", .systemSound = {}},
                           log);
  recorder.start();
  ASSERT_EQ(recorder.systemAudioError(), std::nullopt);
  ASSERT_TRUE(
      waitUntil([&] { return framesIn(folder / "systemton.caf") > 8000 && framesIn(folder / "mikrofon.caf") > 8000; }));
  server.stop();
  ASSERT_TRUE(waitUntil([&] { return logs.contains("meeting: system sound stopped: "); }));
  EXPECT_TRUE(logs.contains("meeting: microphone stopped: "));
  EXPECT_EQ(recorder.stop(), folder / "meeting.caf");
  const std::vector<float> mic = samplesOf(folder / "mikrofon.caf");
  const std::vector<float> system = samplesOf(folder / "systemton.caf");
  EXPECT_GT(mic.size(), 8000u);
  EXPECT_GT(system.size(), 8000u);
  expectMixOf(samplesOf(folder / "meeting.caf"), {mic, system});
}

// The child's side of the full disk: 0 when both recordings ended early and were mixed whole.
int fillTheDiskDuringAMeeting(const std::filesystem::path& folder) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlim_t saved = limit.rlim_cur;
  limit.rlim_cur = 32 * 1024;  // half a second at 16 kHz
  ::setrlimit(RLIMIT_FSIZE, &limit);
  fakes::LogLines logs;
  MeetingRecorder recorder(folder, {.server = {}, .microphone = kSine, .systemSound = kMonitor},
                           [&](std::string_view line) { logs.add(line); });
  recorder.start();
  const bool ended = waitUntil([&] {
    return logs.contains("meeting: mikrofon.caf ends early: ") && logs.contains("meeting: systemton.caf ends early: ");
  });
  limit.rlim_cur = saved;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (void)recorder.stop();
  const std::vector<float> mic = samplesOf(folder / "mikrofon.caf");
  const std::vector<float> system = samplesOf(folder / "systemton.caf");
  const std::vector<float> mixed = samplesOf(folder / "meeting.caf");
  const bool kept = mic.size() > 4000 && mic.size() <= 8192 && system.size() > 4000 && system.size() <= 8192;
  const bool mix = mixed.size() == std::max(mic.size(), system.size()) && !mixed.empty() &&
                   mixed[0] == std::tanh(mic[0] + system[0]);
  return ended && kept && mix ? 0 : 1;
}

// A disk that fills up while the meeting runs ends the writing of both recordings; the meeting still
// stops and mixes what they hold once there is room again. The size limit stands in for the full disk;
// it is set in a child process of its own, so that nothing else meets it.
TEST_F(MeetingRecording, AFullDiskEndsTheWritingButTheMeetingIsMixed) {
  if (!sharedServerHas({kSine, kMonitor}))
    QUINDLE_FIXTURE_MISSING() << "no " << kSine << " and " << kMonitor << " (scripts/test)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(fillTheDiskDuringAMeeting(folder)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quindle::app
