// The engine's audio processor: file loading and resampling to 16 kHz mono, padding to the model window,
// energy and voice measures (all type-level, stateless), and live capture from a sound-server source
// with the relative energy of every 0.1 s buffer (instance state).
//
// Thread rules: the static operations may run on any thread. Capture buffers arrive on the sound
// server's thread; `audioSamples`, `relativeEnergy`, `audioEnergy` and `purgeAudioSamples` take the same
// lock as that thread, so they may be called at any time. Start, pause, resume and stop are meant for one
// controlling thread at a time (they are serialised, too). The buffer callback runs on the capture
// thread and must not start or stop the capture.
#pragma once

#include "engine/Core/Audio/AudioDevice.h"
#include "engine/Core/Audio/AudioProcessing.h"
#include "platform/media/PcmBuffer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include "platform/foundation/sync/Mutex.h"

namespace quindle::platform::media {
class AudioFile;
class AudioConverter;
class AudioCapture;
class SoundServer;
}  // namespace quindle::platform::media

namespace quindle::engine {

using platform::media::AudioConverter;
using platform::media::AudioFile;
using platform::media::PcmFormat;

// One buffer's energy record: relative level in [0, 1], RMS and magnitude extremes.
struct AudioEnergy {
  float rel = 0;
  float avg = 0;
  float max = 0;
  float min = 0;
};

struct EnergyTriple {
  float avg = 0;
  float max = 0;
  float min = 0;
};

class AudioProcessor : public AudioProcessing {
 public:
  static constexpr int sampleRate = 16000;

  AudioProcessor();
  ~AudioProcessor() override;
  AudioProcessor(const AudioProcessor&) = delete;
  AudioProcessor& operator=(const AudioProcessor&) = delete;

  // ---- Loading (type-level) ----

  // See AudioProcessing::loadAudio. A missing file fails with loadAudioFailed("Resource path does not
  // exist " + path); a file that cannot be read fails with the media layer's error naming it.
  [[nodiscard]] PcmBuffer loadAudio(const std::string& fromPath, std::optional<double> startTime = std::nullopt,
                                    std::optional<double> endTime = std::nullopt,
                                    std::optional<std::uint32_t> maxReadFrameSize = std::nullopt) const override;
  [[nodiscard]] std::vector<AudioLoadResult> loadAudio(const std::vector<std::string>& at) const override;

  [[nodiscard]] static PcmBuffer loadAudioFromPath(const std::string& fromPath,
                                                   std::optional<double> startTime = std::nullopt,
                                                   std::optional<double> endTime = std::nullopt,
                                                   std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
  // The same on an open file; moves its read position. A start at or after the end gives an empty buffer.
  [[nodiscard]] static PcmBuffer loadAudio(AudioFile& fromFile, std::optional<double> startTime = std::nullopt,
                                           std::optional<double> endTime = std::nullopt,
                                           std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
  // Samples of [start, end) seconds, read in windows of 600 s; empty when start ≥ end.
  [[nodiscard]] static std::vector<float> loadAudioAsFloatArray(const std::string& fromPath, double startTime = 0,
                                                                std::optional<double> endTime = std::nullopt);
  [[nodiscard]] static std::vector<AudioLoadResult> loadAudioFiles(const std::vector<std::string>& paths);

  // `frameCount` frames (absent: to the end of the file) from the file's read position, converted to the
  // rate and channel count, reading `maxReadFrameSize` frames at a time through one converter. Absent on
  // failure (logged). A decoding error of the file is thrown as the media layer's error.
  [[nodiscard]] static std::optional<PcmBuffer> resampleAudio(AudioFile& fromFile, double toSampleRate,
                                                              std::uint32_t channelCount,
                                                              std::optional<std::int64_t> frameCount,
                                                              std::uint32_t maxReadFrameSize);
  // One buffer converted on its own; absent on failure (logged).
  [[nodiscard]] static std::optional<PcmBuffer> resampleAudio(const PcmBuffer& fromBuffer, double toSampleRate,
                                                              std::uint32_t channelCount);
  // One buffer through the given converter, to exactly output rate × frames ÷ input rate frames (rounded
  // to nearest, ties to even). Throws WhisperError (audioProcessingFailed).
  [[nodiscard]] static PcmBuffer resampleBuffer(const PcmBuffer& buffer, AudioConverter& with);
  // The first channel as an array; the copied samples are cleared in the buffer.
  [[nodiscard]] static std::vector<float> convertBufferToArray(PcmBuffer& buffer, int chunkSize = 1024);

  // ---- Energy and voice (type-level) ----

  [[nodiscard]] static float calculateAverageEnergy(std::span<const float> of);
  [[nodiscard]] static EnergyTriple calculateEnergy(std::span<const float> of);
  // Level in dB against the reference (absent: -60 dB; below 1e-8 counts as 1e-8), mapped to [0, 1].
  [[nodiscard]] static float calculateRelativeEnergy(std::span<const float> of, std::optional<float> relativeTo);
  [[nodiscard]] static std::vector<bool> calculateVoiceActivityInChunks(std::span<const float> of, int chunkCount,
                                                                        int frameLengthSamples, int frameOverlapSamples,
                                                                        float energyThreshold);
  [[nodiscard]] static bool isVoiceDetected(std::span<const float> in, float nextBufferInSeconds,
                                            float silenceThreshold);
  // Voice ranges (sample indices) by the default energy detector.
  [[nodiscard]] static std::vector<std::pair<int, int>> calculateNonSilentChunks(std::span<const float> in);

  // ---- Capture (instance) ----

  using AudioProcessing::resumeRecordingLive;
  using AudioProcessing::startRecordingLive;

  [[nodiscard]] std::vector<float> audioSamples() const override;
  void purgeAudioSamples(int keepingLast) override;
  [[nodiscard]] std::vector<float> relativeEnergy() const override;
  [[nodiscard]] std::vector<AudioEnergy> audioEnergy() const;
  [[nodiscard]] int relativeEnergyWindow() const override;
  void setRelativeEnergyWindow(int window) override;
  [[nodiscard]] int minBufferLength() const;
  void setMinBufferLength(int length);
  int maxBufferLength = 480000;  // offered as a setting; nothing reads it

  // Throws WhisperError (audioProcessingFailed "Failed to create node format" when there is no input
  // source at all) or the media layer's error when the sound server cannot be reached or refuses.
  void startRecordingLive(std::optional<DeviceID> inputDeviceID, AudioBufferCallback callback) override;
  void pauseRecording() override;
  void stopRecording() override;
  void resumeRecordingLive(std::optional<DeviceID> inputDeviceID, AudioBufferCallback callback) override;
  [[nodiscard]] bool isRecording() const;

  // Input devices (microphones and other sources; monitors of playback devices are left out). Empty
  // when the sound server cannot be reached (logged).
  [[nodiscard]] static std::vector<AudioDevice> getAudioDevices();
  // Linux sound servers grant every local client its input, so the answer is true.
  [[nodiscard]] static bool requestRecordPermission();
  static void setupAudioSessionForDevice() {}

  // Appends one 16 kHz buffer to the samples with its energy record and hands it to the callback.
  void processBuffer(const std::vector<float>& buffer);

 private:
  struct Engine;
  // A running capture whose buffers count only while `generation` is the current one, so that buffers
  // an engine being replaced still delivers never mix into its successor's samples.
  [[nodiscard]] std::unique_ptr<Engine> setupEngine(std::optional<DeviceID> inputDeviceID, std::uint64_t generation);
  void acceptBuffer(const std::vector<float>& buffer, std::uint64_t generation);

  // Guards the running capture and its device; never held while waiting on `dataMutex_`'s users.
  mutable platform::sync::Mutex controlMutex_;
  std::unique_ptr<Engine> audioEngine_ GUARDED_BY(controlMutex_);
  std::optional<DeviceID> lastInputDevice_ GUARDED_BY(controlMutex_);
  std::uint64_t nextGeneration_ GUARDED_BY(controlMutex_) = 1;

  // Guards everything the capture thread writes.
  mutable platform::sync::Mutex dataMutex_;
  std::vector<float> audioSamples_ GUARDED_BY(dataMutex_);
  std::vector<AudioEnergy> audioEnergy_ GUARDED_BY(dataMutex_);
  int relativeEnergyWindow_ GUARDED_BY(dataMutex_) = 20;
  int minBufferLength_ GUARDED_BY(dataMutex_) = 1600;
  AudioBufferCallback audioBufferCallback_ GUARDED_BY(dataMutex_);
  std::uint64_t currentGeneration_ GUARDED_BY(dataMutex_) = 0;
};

}  // namespace quindle::engine
