#pragma once
// The fp32 product on OpenBLAS, single-threaded per call: our thread pool spreads the work, so the
// library's own threads are switched off once.
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::kernels {

void blasGemm(const GemmArgs& args);
/// The processor family whose kernels OpenBLAS chose when it loaded ("Haswell", "SkylakeX", ...). It
/// chooses before our code runs, so QUINDLE_MAX_ISA cannot reach it: OPENBLAS_CORETYPE does.
[[nodiscard]] const char* blasCore();

}  // namespace quindle::platform::ml::kernels
