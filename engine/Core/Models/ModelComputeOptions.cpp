/*
 * Turns a compute-unit choice into fixed text for display.
 */
#include "engine/Core/Models/ModelComputeOptions.h"

namespace quindle::engine {

std::string description(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly:
      return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
      return "cpuAndGPU";
    case MLComputeUnits::all:
      return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
      return "cpuAndNeuralEngine";
  }
  // Reached only by a value outside the four cases, such as a cast integer.
  return "unknown";
}

}  // namespace quindle::engine
