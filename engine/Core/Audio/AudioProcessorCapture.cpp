// Live capture, device listing and the per-buffer energy record of AudioProcessor.
#include "engine/Core/Audio/AudioProcessor.h"

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/WhisperError.h"
#include "platform/foundation/text/NumberText.h"
#include "platform/media/MediaError.h"
#include "platform/media/capture/SoundServer.h"

#include <algorithm>
#include <limits>

namespace quindle::engine {

using platform::text::describeNumber;

using platform::media::CaptureDevice;
using platform::media::SoundServer;

// Runs live capture: a start or resume builds an engine whose capture thread copies each buffer
// and passes it on to be stored, measured and handed to the user's callback. Control calls are
// serialised by controlMutex_, while the sample and energy history is shared with the capture
// thread under dataMutex_. Where both are needed, controlMutex_ is taken first. Each start
// publishes a new generation number, and buffers carrying another number are dropped.
struct AudioProcessor::Engine {
  std::shared_ptr<SoundServer> server;
  std::unique_ptr<platform::media::AudioCapture> capture;  // destroyed first: no callback after that
  std::vector<float> scratch;                              // the capture thread's copy of each buffer
  bool paused = false;

  // Members are destroyed in reverse order, which would free scratch before capture. Resetting
  // capture first keeps scratch alive for a callback still running.
  ~Engine() { capture.reset(); }
};

AudioProcessor::AudioProcessor() = default;

AudioProcessor::~AudioProcessor() { stopRecording(); }

// Called with controlMutex_ held. It returns the engine instead of storing it, so a throw leaves
// the current audioEngine_ in place.
std::unique_ptr<AudioProcessor::Engine> AudioProcessor::setupEngine(std::optional<DeviceID> inputDeviceID,
                                                                    std::uint64_t generation) {
  auto engine = std::make_unique<Engine>();
  engine->server = SoundServer::connect();
  std::optional<CaptureDevice> source;
  if (inputDeviceID) {
    for (auto& device : engine->server->captureDevices()) {
      if (device.index == *inputDeviceID) source = device;
    }
    // As with a device that refuses to be chosen, recording goes on from the default input.
    if (source) {
      Logging::info("Successfully set input device.");
    } else {
      Logging::error("Error setting Audio Unit property: no input device " + std::to_string(*inputDeviceID));
    }
  }
  if (!source) source = engine->server->defaultCaptureDevice();
  if (!source) {
    // Without a default input, the first source that is not a monitor is taken.
    for (auto& device : engine->server->captureDevices()) {
      if (!device.isMonitor && !source) source = device;
    }
  }
  // Without any input there is no format to record in.
  if (!source) throw WhisperError::audioProcessingFailed("Failed to create node format");

  int frames = 0;
  {
    platform::sync::MutexLock lock(dataMutex_);
    // Read once per engine, so a later setMinBufferLength changes the capture size only from the
    // next setup on. The default 1600 frames at 16 kHz last 0.1 s.
    frames = minBufferLength_;
  }
  Engine* raw = engine.get();
  engine->capture = engine->server->record(source->name, sampleRate, static_cast<std::uint32_t>(std::max(frames, 1)),
                                           [this, raw, generation](std::span<const float> samples) {
                                             // The raw pointer stays valid because the engine ends
                                             // its capture before its other members go. The copy
                                             // turns the span into the vector acceptBuffer takes.
                                             raw->scratch.assign(samples.begin(), samples.end());
                                             acceptBuffer(raw->scratch, generation);
                                           });
  return engine;
}

void AudioProcessor::startRecordingLive(std::optional<DeviceID> inputDeviceID, AudioBufferCallback callback) {
  platform::sync::MutexLock control(controlMutex_);
  {
    platform::sync::MutexLock lock(dataMutex_);
    // This happens before setup, so the history is already empty if setupEngine throws.
    audioSamples_.clear();
    audioEnergy_.clear();
  }
  const std::uint64_t generation = nextGeneration_++;
  auto engine = setupEngine(inputDeviceID, generation);
  {
    platform::sync::MutexLock lock(dataMutex_);
    // Cleared again because a previous engine may have added buffers during setup. Doing it under
    // the same lock that publishes the generation means the new history starts with the new
    // engine's buffers alone.
    audioSamples_.clear();
    audioEnergy_.clear();
    audioBufferCallback_ = std::move(callback);
    currentGeneration_ = generation;
  }
  // dataMutex_ is free again here, so a buffer still inside acceptBuffer can finish while the old
  // engine is torn down.
  audioEngine_ = std::move(engine);  // the previous engine, if any, stops here
  lastInputDevice_ = inputDeviceID;
}

// Keeps the engine, so that a resume on the same device can continue it; without an engine, or
// when already paused, nothing happens.
void AudioProcessor::pauseRecording() {
  platform::sync::MutexLock control(controlMutex_);
  if (!audioEngine_ || audioEngine_->paused) return;
  audioEngine_->capture->pause();
  audioEngine_->paused = true;
}

// Samples, energy and callback survive the stop and stay readable until the next start clears the
// history.
void AudioProcessor::stopRecording() {
  platform::sync::MutexLock control(controlMutex_);
  audioEngine_.reset();
}

// For the device of the last start, only a paused engine is continued; another device gets a new
// engine. An empty callback leaves the earlier one in place.
void AudioProcessor::resumeRecordingLive(std::optional<DeviceID> inputDeviceID, AudioBufferCallback callback) {
  platform::sync::MutexLock control(controlMutex_);
  if (inputDeviceID == lastInputDevice_) {
    if (audioEngine_ && audioEngine_->paused) {
      audioEngine_->capture->resume();
      audioEngine_->paused = false;
    }
  } else {
    std::uint64_t generation = 0;
    {
      platform::sync::MutexLock lock(dataMutex_);
      // Keeping the current generation lets the new engine's buffers extend the existing history,
      // where a start would clear it.
      generation = currentGeneration_;
    }
    audioEngine_ = setupEngine(inputDeviceID, generation);
  }
  if (callback) {
    platform::sync::MutexLock lock(dataMutex_);
    audioBufferCallback_ = std::move(callback);
  }
}

bool AudioProcessor::isRecording() const {
  platform::sync::MutexLock control(controlMutex_);
  return audioEngine_ && !audioEngine_->paused;
}

// Takes the current generation, so the buffer is accepted even when no capture has been started:
// the number is then 0, and starts count from 1.
void AudioProcessor::processBuffer(const std::vector<float>& buffer) {
  std::uint64_t generation = 0;
  {
    platform::sync::MutexLock lock(dataMutex_);
    generation = currentGeneration_;
  }
  acceptBuffer(buffer, generation);
}

void AudioProcessor::acceptBuffer(const std::vector<float>& buffer, std::uint64_t generation) {
  AudioBufferCallback callback;
  AudioEnergy energy;
  std::size_t total = 0;
  std::int64_t logEvery = 0;
  {
    platform::sync::MutexLock lock(dataMutex_);
    // Checked under the lock that also covers the appends, so a start cannot slip in between the
    // test and the writes.
    if (generation != currentGeneration_) return;
    audioSamples_.insert(audioSamples_.end(), buffer.begin(), buffer.end());
    // The quietest of the last twenty buffers is the reference; before any, there is none (+inf gives 0).
    float reference = std::numeric_limits<float>::infinity();
    // With 25 records the scan covers indices 5 to 24. The current buffer is pushed only
    // afterwards, so it is never its own reference.
    const std::size_t from = audioEnergy_.size() > 20 ? audioEnergy_.size() - 20 : 0;
    for (std::size_t i = from; i < audioEnergy_.size(); ++i) reference = std::min(reference, audioEnergy_[i].avg);
    const EnergyTriple e = calculateEnergy(buffer);
    energy = {calculateRelativeEnergy(buffer, reference), e.avg, e.max, e.min};
    audioEnergy_.push_back(energy);
    // Copied so that it can run unlocked; a callback replaced at that moment may still receive
    // this one buffer.
    callback = audioBufferCallback_;
    total = audioSamples_.size();
    // The defaults give 1600 × 20 = 32000 samples, one log line per 2 s of audio. Widening first
    // avoids int overflow.
    logEvery = static_cast<std::int64_t>(minBufferLength_) * relativeEnergyWindow_;
  }
  // Outside the lock, so the callback may read the samples.
  if (callback) callback(buffer);
  // Logs only when the stored total is an exact multiple, so a purge shifts when the next line
  // appears. A zero or negative product turns the log off.
  if (logEvery > 0 && total % static_cast<std::size_t>(logEvery) == 0) {
    Logging::debug("Current audio size: " + std::to_string(total) +
                   " samples, most recent buffer: " + std::to_string(buffer.size()) +
                   " samples, most recent energy: (" + describeNumber(energy.rel) + ", " + describeNumber(energy.avg) +
                   ", " + describeNumber(energy.max) + ", " + describeNumber(energy.min) + ")");
  }
}

std::vector<float> AudioProcessor::audioSamples() const {
  platform::sync::MutexLock lock(dataMutex_);
  return audioSamples_;
}

// Drops the oldest samples: keeping 16000 of 48000 erases the first 32000. A negative count keeps
// none, and the energy records are left alone.
void AudioProcessor::purgeAudioSamples(int keepingLast) {
  platform::sync::MutexLock lock(dataMutex_);
  const auto keep = static_cast<std::size_t>(std::max(keepingLast, 0));
  if (audioSamples_.size() > keep) {
    audioSamples_.erase(audioSamples_.begin(), audioSamples_.end() - static_cast<std::ptrdiff_t>(keep));
  }
}

// Holds one value per accepted buffer since the last start, so after a purge it can cover more
// audio than audioSamples does.
std::vector<float> AudioProcessor::relativeEnergy() const {
  platform::sync::MutexLock lock(dataMutex_);
  std::vector<float> rel;
  rel.reserve(audioEnergy_.size());
  for (const auto& e : audioEnergy_) rel.push_back(e.rel);
  return rel;
}

std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
  platform::sync::MutexLock lock(dataMutex_);
  return audioEnergy_;
}

int AudioProcessor::relativeEnergyWindow() const {
  platform::sync::MutexLock lock(dataMutex_);
  return relativeEnergyWindow_;
}

// Affects only how often acceptBuffer logs; the energy reference always looks back 20 buffers.
void AudioProcessor::setRelativeEnergyWindow(int window) {
  platform::sync::MutexLock lock(dataMutex_);
  relativeEnergyWindow_ = window;
}

int AudioProcessor::minBufferLength() const {
  platform::sync::MutexLock lock(dataMutex_);
  return minBufferLength_;
}

void AudioProcessor::setMinBufferLength(int length) {
  platform::sync::MutexLock lock(dataMutex_);
  minBufferLength_ = length;
}

// The index given out here is what setupEngine matches when a device is requested. A MediaError is
// logged, not passed on.
std::vector<AudioDevice> AudioProcessor::getAudioDevices() {
  std::vector<AudioDevice> devices;
  try {
    const auto server = SoundServer::connect();
    for (const auto& device : server->captureDevices()) {
      if (device.channelCount >= 1 && !device.isMonitor) devices.push_back({device.index, device.description});
    }
  } catch (const platform::media::MediaError&) {
    Logging::error("Error: Unable to get the number of audio devices.");
  }
  return devices;
}

bool AudioProcessor::requestRecordPermission() { return true; }

}  // namespace quindle::engine
