// The audio stage of the pipeline: loading files as 16 kHz mono samples, cutting or padding a window to
// the model's length, and live capture with its sample and energy history. `AudioProcessor` is the
// engine's implementation; a caller may supply another through the engine configuration.
//
// Thread rules: loading and padding may run on any thread; capture state is guarded by the implementer,
// so the readers may be called while capture writes from its own thread.
#pragma once

#include "engine/Core/Audio/AudioDevice.h"
#include "platform/media/PcmBuffer.h"
#include "platform/ml/MultiArray.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quindle::engine {

using platform::media::PcmBuffer;
using platform::ml::MultiArray;

// The samples of one file, or the error its loading failed with.
using AudioLoadResult = std::variant<std::vector<float>, std::exception_ptr>;

// Raw pixel bytes of a waveform picture: 32-bit BGRA, premultiplied alpha, rows of width × 4 bytes.
struct WaveformImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

using AudioBufferCallback = std::function<void(const std::vector<float>&)>;

class AudioProcessing {
 public:
  virtual ~AudioProcessing() = default;

  // [start, end) seconds of a file as 16 kHz mono float samples; absent bounds mean the file's start
  // and end; `maxReadFrameSize` bounds each read (absent: 1,323,000 frames). Throws WhisperError
  // (loadAudioFailed) or the media layer's error.
  [[nodiscard]] virtual PcmBuffer loadAudio(const std::string& fromPath, std::optional<double> startTime = std::nullopt,
                                            std::optional<double> endTime = std::nullopt,
                                            std::optional<std::uint32_t> maxReadFrameSize = std::nullopt) const = 0;
  // Every file whole, in parallel; one result per path in path order. Never throws as a whole.
  [[nodiscard]] virtual std::vector<AudioLoadResult> loadAudio(const std::vector<std::string>& at) const = 0;
  // `toLength` samples from `startAt` on, zero-padded at the end; absent when `startAt` lies outside the
  // array. With `saveSegment`, the window is also written to "SonarelSegments" in the Downloads folder.
  [[nodiscard]] virtual std::optional<MultiArray> padOrTrimAudio(std::span<const float> fromArray, int startAt = 0,
                                                                 int toLength = 480000,
                                                                 bool saveSegment = false) const {
    return padOrTrimAudioShared(fromArray, startAt, toLength, saveSegment);
  }

  // Capture: all samples since the last start (a copy), the relative energy of every buffer since then,
  // and the progress-log window.
  [[nodiscard]] virtual std::vector<float> audioSamples() const = 0;
  virtual void purgeAudioSamples(int keepingLast) = 0;
  [[nodiscard]] virtual std::vector<float> relativeEnergy() const = 0;
  [[nodiscard]] virtual int relativeEnergyWindow() const = 0;
  virtual void setRelativeEnergyWindow(int window) = 0;
  // Absent device: the sound server's default input.
  virtual void startRecordingLive(std::optional<DeviceID> inputDeviceID, AudioBufferCallback callback) = 0;
  virtual void pauseRecording() = 0;
  virtual void stopRecording() = 0;
  virtual void resumeRecordingLive(std::optional<DeviceID> inputDeviceID, AudioBufferCallback callback) = 0;

  // Shared operations of every implementation.
  void startRecordingLive(std::optional<DeviceID> inputDeviceID = std::nullopt) {
    startRecordingLive(inputDeviceID, nullptr);
  }
  void resumeRecordingLive(std::optional<DeviceID> inputDeviceID = std::nullopt) {
    resumeRecordingLive(inputDeviceID, nullptr);
  }
  // A whole file, loaded on another thread.
  [[nodiscard]] std::future<PcmBuffer> loadAudioAsync(const std::string& fromPath) const;
  [[nodiscard]] static std::optional<MultiArray> padOrTrimAudioShared(std::span<const float> fromArray, int startAt,
                                                                      int toLength, bool saveSegment);
  // The samples' raw bytes seen as pixels (width and height truncated to whole numbers); pixels the
  // samples do not cover are transparent black.
  [[nodiscard]] static WaveformImage createWaveformImage(std::span<const float> fromAudio, double width, double height);
};

}  // namespace quindle::engine
