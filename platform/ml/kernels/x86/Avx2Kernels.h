#pragma once
// Kernels for processors with AVX2, FMA and F16C: 16-bit weights widened eight at a time in registers
// for the one-token products of the decoder, and widened per tile for OpenBLAS for the many-row
// products of the encoder.
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::kernels::x86 {

[[nodiscard]] const KernelSet& avx2Kernels();

}  // namespace quindle::platform::ml::kernels::x86
