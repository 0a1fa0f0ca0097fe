// The engine contract of the transcription service: transcribe samples, or give the probabilities of
// the languages spoken in them. LocalEngine runs the engine in this process; HelperEngine sends each
// call to the engine helper process. Calls block until the engine answers; implementations have no
// lock of their own, so callers serialise them.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Results/TranscriptionResult.h"

namespace quindle::core {

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  // Samples are 16 kHz mono. Throws the engine's error.
  [[nodiscard]] virtual std::vector<engine::TranscriptionResult> run(std::span<const float> samples,
                                                                     const engine::DecodingOptions& options) = 0;
  // Language code -> probability. Throws the engine's error.
  [[nodiscard]] virtual std::map<std::string, float> languageProbs(std::span<const float> samples) = 0;
};

}  // namespace quindle::core
