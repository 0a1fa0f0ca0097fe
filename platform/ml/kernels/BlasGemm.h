#pragma once
// The fp32 product on OpenBLAS, single-threaded per call: our thread pool spreads the work, so the
// library's own threads are switched off once.
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::kernels {

void blasGemm(const GemmArgs& args);

}  // namespace quindle::platform::ml::kernels
