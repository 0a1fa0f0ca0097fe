// Capture against real sound servers: the one the test script starts (a null sink and a sine source),
// and a private one started here with no source at all.
#include "engine/Core/Audio/AudioProcessor.h"

#include "engine/Core/Common/WhisperError.h"
#include "platform/foundation/process/ChildProcess.h"
#include "platform/media/capture/SoundServer.h"
#include "tests/engine/Core/Audio/LogCapture.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace quindle::engine {
namespace {

using namespace std::chrono_literals;

std::optional<AudioDevice> sineDevice() {
  for (const auto& device : AudioProcessor::getAudioDevices()) {
    if (device.name.find("ine") != std::string::npos) return device;
  }
  return std::nullopt;
}

// The monitor of the test script's null sink, which plays a tone; it delivers in small steps.
std::optional<DeviceID> toneMonitor() {
  for (const auto& device : platform::media::SoundServer::connect()->captureDevices()) {
    if (device.name == "quindle_null.monitor") return device.index;
  }
  return std::nullopt;
}

// Waits until the processor holds at least `count` samples; false after ten seconds.
bool waitForSamples(const AudioProcessor& processor, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (processor.audioSamples().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(AudioProcessorCaptureLive, HalfASecondOfRecording) {
  const auto device = toneMonitor();
  if (!device) QUINDLE_FIXTURE_MISSING() << "no tone playing into quindle_null (the test script sets it up)";
  AudioProcessor processor;
  std::atomic<int> calls{0};
  processor.startRecordingLive(*device, [&](const std::vector<float>& buffer) {
    EXPECT_EQ(buffer.size(), 1600u);
    ++calls;
  });
  // The server takes a moment to wake the device; count from the first buffer on.
  ASSERT_TRUE(waitForSamples(processor, 1));
  const auto begin = std::chrono::steady_clock::now();
  const std::size_t before = processor.audioSamples().size();
  std::this_thread::sleep_for(500ms);
  const std::size_t after = processor.audioSamples().size();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  processor.stopRecording();
  const auto samples = processor.audioSamples();
  // Half a second at 16 kHz is about 8,000 samples; the server hands them over in steps of up to 0.3 s,
  // and a busy machine may oversleep, so the count is held against the time that really passed.
  EXPECT_NEAR(static_cast<double>(after - before), elapsed * 16000.0, 6400.0) << "after " << elapsed << " s";
  ::testing::Test::RecordProperty("samples", static_cast<int>(after - before));
  ::testing::Test::RecordProperty("milliseconds", static_cast<int>(elapsed * 1000));
  EXPECT_EQ(samples.size() % 1600, 0u);
  const auto energy = processor.audioEnergy();
  EXPECT_EQ(energy.size(), samples.size() / 1600);
  EXPECT_EQ(calls.load(), static_cast<int>(energy.size()));
  for (const auto& e : energy) EXPECT_GT(e.avg, 0.01f) << "the tone has a level";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(processor.audioSamples().size(), samples.size()) << "nothing arrives after stop";
}

TEST(AudioProcessorCaptureLive, PauseResumeAndRestart) {
  const auto device = sineDevice();
  if (!device) QUINDLE_FIXTURE_MISSING() << "the sound server has no sine source (the test script loads one)";
  AudioProcessor processor;
  processor.startRecordingLive(std::nullopt);
  ASSERT_TRUE(waitForSamples(processor, 3200));
  processor.pauseRecording();
  EXPECT_FALSE(processor.isRecording());
  std::this_thread::sleep_for(100ms);
  const std::size_t paused = processor.audioSamples().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(processor.audioSamples().size(), paused + 1600) << "a paused capture stops delivering";
  processor.resumeRecordingLive(std::nullopt);
  EXPECT_TRUE(processor.isRecording());
  ASSERT_TRUE(waitForSamples(processor, paused + 3200)) << "samples survive a pause and grow after resume";
  // A fresh start empties what the previous recording kept.
  processor.startRecordingLive(device->id, nullptr);
  EXPECT_LT(processor.audioSamples().size(), paused);
  processor.stopRecording();
}

// Resuming on another device builds a new capture there; what was recorded stays and keeps growing.
TEST(AudioProcessorCaptureLive, ResumeOnAnotherDeviceKeepsTheSamples) {
  const auto sine = sineDevice();
  const auto monitor = toneMonitor();
  if (!sine || !monitor)
    QUINDLE_FIXTURE_MISSING() << "needs the sine source and the tone into quindle_null (the test script sets them up)";
  AudioProcessor processor;
  processor.startRecordingLive(sine->id);
  ASSERT_TRUE(waitForSamples(processor, 1600));
  processor.pauseRecording();
  const auto kept = processor.audioSamples();
  processor.resumeRecordingLive(*monitor);
  EXPECT_TRUE(processor.isRecording());
  ASSERT_TRUE(waitForSamples(processor, kept.size() + 3200));
  const auto now = processor.audioSamples();
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), now.begin())) << "the earlier samples are kept in front";
  processor.stopRecording();
}

TEST(AudioProcessorCaptureLive, UnknownDeviceFallsBackToTheDefaultInput) {
  if (!sineDevice()) QUINDLE_FIXTURE_MISSING() << "the sound server has no sine source (the test script loads one)";
  quindle::testing::EngineLogCapture log;
  AudioProcessor processor;
  processor.startRecordingLive(DeviceID{987654});
  EXPECT_TRUE(waitForSamples(processor, 1600));
  processor.stopRecording();
  EXPECT_TRUE(log.contains("Error setting Audio Unit property"));
}

TEST(AudioProcessorCaptureLive, DevicesAreInputsOnly) {
  const auto devices = AudioProcessor::getAudioDevices();
  for (const auto& device : devices) EXPECT_EQ(device.name.find("Monitor of"), std::string::npos) << device.name;
}

// A sound server of our own, loaded with nothing but its socket: no sink, no source.
class EmptySoundServer {
 public:
  EmptySoundServer() {
    if (!std::filesystem::exists("/usr/bin/pulseaudio")) return;
    const auto socket = dir_ / "native";
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("PULSE_")) continue;
      environment.push_back(entry);
    }
    environment.push_back("HOME=" + dir_.path().string());
    environment.push_back("XDG_RUNTIME_DIR=" + dir_.path().string());
    platform::process::SpawnOptions options;
    options.pipeStdin = options.pipeStdout = false;
    options.environment = environment;
    daemon_.emplace(platform::process::ChildProcess::spawn(
        "/usr/bin/pulseaudio",
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=false", "--disable-shm=yes",
         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
        options));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (std::filesystem::exists(socket)) address_ = "unix:" + socket.string();
  }
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  quindle::testing::media::TempFolder dir_;
  std::optional<platform::process::ChildProcess> daemon_;
  std::string address_;
};

TEST(AudioProcessorCaptureLive, NoSourceAtAllIsTheNodeFormatError) {
  EmptySoundServer server;
  if (server.address().empty()) QUINDLE_FIXTURE_MISSING() << "could not start a private sound server";
  const char* previous = std::getenv("PULSE_SERVER");
  const std::optional<std::string> saved = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("PULSE_SERVER", server.address().c_str(), 1);
  AudioProcessor processor;
  processor.processBuffer(std::vector<float>(1600, 0.1f));
  try {
    processor.startRecordingLive(std::nullopt);
    ADD_FAILURE() << "recorded without a source";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, WhisperError::audioProcessingFailed("Failed to create node format"));
  }
  EXPECT_TRUE(processor.audioSamples().empty()) << "a start clears the samples even when it fails";
  EXPECT_FALSE(processor.isRecording());
  EXPECT_TRUE(AudioProcessor::getAudioDevices().empty());
  if (saved) {
    ::setenv("PULSE_SERVER", saved->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace quindle::engine
