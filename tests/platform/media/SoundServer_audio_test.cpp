// Runs against the sound server the test script starts: a null sink and a sine source.
#include "platform/media/capture/SoundServer.h"

#include "platform/media/MediaError.h"
#include "tests/app/audio/PrivateSoundServer.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quindle::platform::media {
namespace {

// Looks for "ine" so that both "Sine" and "sine" match without folding case. Monitors are passed
// over even when their description matches, since they carry a playback device's output. The first
// match is returned; nullopt lets the caller report a missing fixture.
std::optional<CaptureDevice> sineSource(SoundServer& server) {
  for (auto& device : server.captureDevices()) {
    if (device.description.find("ine") != std::string::npos && !device.isMonitor) return device;
  }
  return std::nullopt;
}

TEST(SoundServer, ListsSourcesAndMarksMonitors) {
  auto server = SoundServer::connect();
  const auto devices = server->captureDevices();
  ASSERT_FALSE(devices.empty());
  for (const auto& d : devices) {
    SCOPED_TRACE(d.name);
    EXPECT_FALSE(d.name.empty());
    EXPECT_GE(d.channelCount, 1u);
    // PulseAudio names a sink's monitor after the sink with ".monitor" added, so flag and name
    // must agree both ways.
    EXPECT_EQ(d.isMonitor, d.name.ends_with(".monitor"));
  }
  // Having no default source is accepted; when there is one, it must be in the list, matched by
  // index.
  if (const auto def = server->defaultCaptureDevice()) {
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.index == def->index; }));
  }
}

TEST(SoundServer, RecordsWholeBuffersOfTheSineSource) {
  auto server = SoundServer::connect();
  const auto source = sineSource(*server);
  if (!source) QUINDLE_FIXTURE_MISSING() << "the sound server has no sine source (the test script loads one)";
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<float> samples;
  std::vector<std::size_t> sizes;
  // The callback shares both vectors with the test thread, so it takes the mutex, and it copies
  // the samples out during the call. At 16000 Hz a buffer of 1600 is 0.1 s, so the 8000 samples
  // awaited below are five buffers.
  auto capture = server->record(source->name, 16000, 1600, [&](std::span<const float> buffer) {
    std::lock_guard lock(mutex);
    samples.insert(samples.end(), buffer.begin(), buffer.end());
    sizes.push_back(buffer.size());
    arrived.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return samples.size() >= 8000; }));
  }
  // The lock was released with the block above, so a callback waiting for the mutex can finish
  // while the capture is torn down. The pause that follows lasts as long as three buffers, enough
  // for a late one to show in the count.
  capture.reset();
  const std::size_t after = samples.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard lock(mutex);
  EXPECT_EQ(samples.size(), after) << "no buffer may arrive once the capture is gone";
  for (const auto size : sizes) EXPECT_EQ(size, 1600u);
  EXPECT_GT(quindle::testing::media::rmsOf(samples.data(), samples.size()), 0.01f);
}

TEST(SoundServer, UnknownSourceAndMissingServerAreErrors) {
  auto server = SoundServer::connect();
  EXPECT_THROW((void)server->record("no-such-source", 16000, 1600, [](std::span<const float>) {}), MediaError);

  const char* previous = std::getenv("PULSE_SERVER");
  // setenv may invalidate the text getenv returned, so it is copied first; the pointer later
  // serves just to tell an unset variable from an empty one.
  const std::string saved = previous != nullptr ? previous : "";
  quindle::testing::media::TempFolder dir;
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "nobody-listens").string()).c_str(), 1);
  // Catching the error here lets the test go on to put PULSE_SERVER back for whatever runs later
  // in the same process.
  try {
    (void)SoundServer::connect();
    ADD_FAILURE() << "connected to nothing";
  } catch (const MediaError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot reach the sound server"), std::string::npos) << error.what();
  }
  if (previous != nullptr) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

// The system's sound is recorded from the default playback device's monitor: none while the server has no
// playback device, then the monitor of the one it gets, found by name too; a stereo recording of it comes
// interleaved, two samples a frame.
TEST(SoundServer, TheDefaultPlaybackDevicesMonitor) {
  quindle::testing::PrivateSoundServer pulse("sound_server_monitor");
  if (!pulse.start()) QUINDLE_FIXTURE_MISSING() << "could not start a private pulseaudio";
  auto server = SoundServer::connect(pulse.address());
  EXPECT_EQ(server->defaultSinkMonitor(), std::nullopt);
  // The order matters: the sink must exist before the sine can play into it or it can become the
  // default.
  ASSERT_TRUE(pulse.pactl("load-module module-null-sink sink_name=private_out rate=48000 channels=2"));
  ASSERT_TRUE(pulse.pactl("load-module module-sine sink=private_out frequency=1000"));
  ASSERT_TRUE(pulse.pactl("set-default-sink private_out"));
  const auto monitor = server->defaultSinkMonitor();
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(monitor->name, "private_out.monitor");
  EXPECT_TRUE(monitor->isMonitor);
  EXPECT_EQ(server->captureDevice("private_out.monitor")->index, monitor->index);
  EXPECT_EQ(server->captureDevice("private_nothing"), std::nullopt);

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<float> samples;
  auto capture = server->record(
      monitor->name, SoundServer::Format{48000, 2}, 4096,
      [&](std::span<const float> buffer) {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), buffer.begin(), buffer.end());
        arrived.notify_all();
      },
      [](const std::string&) {});
  {
    std::unique_lock lock(mutex);
    // 8192 frames of two samples are 16384 values, two whole blocks of 4096 frames.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return samples.size() >= 2 * 8192; }));
  }
  capture.reset();
  std::lock_guard lock(mutex);
  EXPECT_EQ(samples.size() % (2 * 4096), 0u) << "whole blocks of 4096 stereo frames";
  // The tone plays on both channels alike.
  for (std::size_t f = 0; f + 1 < samples.size(); f += 2) ASSERT_EQ(samples[f], samples[f + 1]) << f;
  // Equal channels would also hold for silence, so the level is checked too.
  EXPECT_GT(quindle::testing::media::rmsOf(samples.data(), samples.size()), 0.01f);
}

}  // namespace
}  // namespace quindle::platform::media
