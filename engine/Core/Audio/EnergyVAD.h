// The engine's voice-activity detector: a frame is voice when the root mean square of its samples is
// above a threshold. The engine's default is 16 kHz, frames of 1,600 samples (0.1 s), no overlap,
// threshold 0.02.
#pragma once

#include "engine/Core/Audio/VoiceActivityDetector.h"

namespace quindle::engine {

class EnergyVAD : public VoiceActivityDetector {
 public:
  EnergyVAD(int sampleRate, int frameLengthSamples, int frameOverlapSamples, float energyThreshold)
      : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples), energyThreshold(energyThreshold) {}

  // The engine's default detector.
  [[nodiscard]] static EnergyVAD makeDefault() { return EnergyVAD(16000, 1600, 0, 0.02f); }

  float energyThreshold;

  [[nodiscard]] std::vector<bool> voiceActivity(std::span<const float> in) const override;
};

}  // namespace quindle::engine
