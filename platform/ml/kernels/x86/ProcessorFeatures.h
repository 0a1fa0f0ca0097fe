#pragma once
// What the processor itself offers, whatever the process's cap allows: the cap (IsaCap.h) asks it whether
// the level it was given can be honoured, and tests say which paths this machine cannot prove.
#include "platform/ml/kernels/IsaCap.h"

namespace quindle::platform::ml::kernels::x86 {

/// Whether the processor has everything `level` stands for (IsaCap.h); true for `unlimited`.
[[nodiscard]] bool processorHas(IsaLevel level);

/// Whether the processor has AMX tiles with bf16 and int8 products (whether the system grants their state
/// is asked where they are used).
[[nodiscard]] bool processorHasAmx();

}  // namespace quindle::platform::ml::kernels::x86
