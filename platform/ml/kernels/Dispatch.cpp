#include <cstdlib>
#include <cstring>

#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/kernels/x86/Avx2Kernels.h"

namespace quindle::platform::ml::kernels {

namespace {

using SetGetter = const KernelSet& (*)();

// In order of preference; the reference last, and it accepts every processor.
constexpr SetGetter kImpls[] = {x86::avx2Kernels, ref::kernels};

}  // namespace

const KernelSet& referenceKernels() { return ref::kernels(); }

const KernelSet& bestKernels() {
  static const KernelSet& chosen = []() -> const KernelSet& {
    for (SetGetter get : kImpls)
      if (get().supported()) return get();
    return ref::kernels();
  }();
  return chosen;
}

}  // namespace quindle::platform::ml::kernels
