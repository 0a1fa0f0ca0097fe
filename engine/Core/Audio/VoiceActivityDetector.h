// The base of frame-based voice-activity detectors: audio is judged in frames of `frameLengthSamples`
// (a frame may look `frameOverlapSamples` further), and from the per-frame flags come the voice ranges
// and the longest quiet stretch. A detector is immutable after construction and may be shared between
// threads.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quindle::engine {

class VoiceActivityDetector {
 public:
  // Frame lengths must be positive.
  VoiceActivityDetector(int sampleRate, int frameLengthSamples, int frameOverlapSamples)
      : sampleRate(sampleRate), frameLengthSamples(frameLengthSamples), frameOverlapSamples(frameOverlapSamples) {}
  virtual ~VoiceActivityDetector() = default;

  const int sampleRate;
  const int frameLengthSamples;
  const int frameOverlapSamples;

  // One flag per frame (⌈n ÷ frame length⌉ of them), true for voice.
  [[nodiscard]] virtual std::vector<bool> voiceActivity(std::span<const float> in) const = 0;
  // Sample ranges [start, end) of consecutive voice frames, clipped to the audio.
  [[nodiscard]] virtual std::vector<std::pair<int, int>> calculateActiveChunks(std::span<const float> in) const;
  [[nodiscard]] virtual int voiceActivityIndexToAudioSampleIndex(int index) const { return index * frameLengthSamples; }
  [[nodiscard]] virtual float voiceActivityIndexToSeconds(int index) const {
    return static_cast<float>(index * frameLengthSamples) / static_cast<float>(sampleRate);
  }
  // The longest run of silent frames as [first, past-last) frame indices; the earliest of equal runs;
  // absent when no frame is silent.
  [[nodiscard]] virtual std::optional<std::pair<int, int>> findLongestSilence(const std::vector<bool>& in) const;
};

}  // namespace quindle::engine
