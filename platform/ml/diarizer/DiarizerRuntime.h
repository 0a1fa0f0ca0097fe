#pragma once
// What the diarizer's networks share at prediction time: the kernel set a configuration chooses, an
// input's rows read through its strides, and the output array (a new one, or the caller's backing).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::diarizer {

[[nodiscard]] inline const kernels::KernelSet& kernelsFor(const ModelConfiguration& c) {
  return c.referenceKernels ? kernels::referenceKernels() : kernels::bestKernels();
}

/// Copies the innermost row at `outer` (the indices of all but the last dimension, row-major) of a
/// float32 array into `dst`, through the array's strides.
void readRow(const MultiArray& array, std::int64_t outer, float* dst);

/// The output `name` of `shape`: the backing the options give (which must have exactly that shape), or a
/// new contiguous float32 array.
[[nodiscard]] MultiArray outputArray(const PredictionOptions& options, const std::string& name,
                                     const std::vector<int>& shape, const std::string& architecture);

/// Writes `values` as the innermost row at `outer` of a float32 array, through its strides.
void writeRow(MultiArray& array, std::int64_t outer, const float* values);

}  // namespace quindle::platform::ml::diarizer
