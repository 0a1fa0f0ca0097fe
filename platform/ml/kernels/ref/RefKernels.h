#pragma once
// The reference kernels: plain loops, one element at a time, the yardstick of the fast paths.
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::kernels::ref {

[[nodiscard]] const KernelSet& kernels();
/// One weight element widened to float.
[[nodiscard]] float weightAt(const WeightMatrix& w, int row, int col);

}  // namespace quindle::platform::ml::kernels::ref
