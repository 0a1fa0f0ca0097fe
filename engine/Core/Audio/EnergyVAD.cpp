/*
 * Judges audio frame by frame by handing the frame count and the detector's settings to
 * AudioProcessor.
 */
#include "engine/Core/Audio/EnergyVAD.h"

#include "engine/Core/Audio/AudioProcessor.h"

#include <cmath>

namespace quindle::engine {

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> in) const {
  if (in.empty() || frameLengthSamples <= 0) return {};
  // Rounds up so a partial last frame gets its own flag: 4,000 samples in frames of 1,600 give 3.
  const auto frames =
      static_cast<int>(std::ceil(static_cast<double>(in.size()) / static_cast<double>(frameLengthSamples)));
  return AudioProcessor::calculateVoiceActivityInChunks(in, frames, frameLengthSamples, frameOverlapSamples,
                                                        energyThreshold);
}

}  // namespace quindle::engine
