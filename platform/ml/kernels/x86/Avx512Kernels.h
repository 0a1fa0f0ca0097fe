#pragma once
// Kernels for processors with AVX-512: the one-token products of the decoder stream each weight row
// once, sixteen elements at a time, four weight rows side by side, with fp32 accumulation and masked
// loads for the row tails; the many-row products go the AVX2 way (blocked OpenBLAS).
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::kernels::x86 {

[[nodiscard]] const KernelSet& avx512Kernels();

}  // namespace quindle::platform::ml::kernels::x86
