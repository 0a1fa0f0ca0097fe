#pragma once
// The compute units chosen for each of the four models. Every model runs on the CPU here; the choice
// travels with the model and is recorded, so that callers and logs see what was asked for.
#include <optional>
#include <string>

#include "platform/ml/Model.h"

namespace quindle::engine {

using MLComputeUnits = platform::ml::ComputeUnits;

/// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown".
[[nodiscard]] std::string description(MLComputeUnits units);

struct ModelComputeOptions {
  MLComputeUnits melCompute = MLComputeUnits::cpuAndGPU;
  MLComputeUnits audioEncoderCompute = MLComputeUnits::cpuAndNeuralEngine;
  MLComputeUnits textDecoderCompute = MLComputeUnits::cpuAndNeuralEngine;
  MLComputeUnits prefillCompute = MLComputeUnits::cpuOnly;

  ModelComputeOptions() = default;
  /// An absent audio-encoder choice takes the current systems' default, `cpuAndNeuralEngine`.
  ModelComputeOptions(MLComputeUnits melCompute, std::optional<MLComputeUnits> audioEncoderCompute = std::nullopt,
                      MLComputeUnits textDecoderCompute = MLComputeUnits::cpuAndNeuralEngine,
                      MLComputeUnits prefillCompute = MLComputeUnits::cpuOnly)
      : melCompute(melCompute),
        audioEncoderCompute(audioEncoderCompute.value_or(MLComputeUnits::cpuAndNeuralEngine)),
        textDecoderCompute(textDecoderCompute),
        prefillCompute(prefillCompute) {}
};

}  // namespace quindle::engine
