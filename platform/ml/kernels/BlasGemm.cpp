/*
 * Runs single-precision row-major matrix products on OpenBLAS, limited to one thread before the
 * first product.
 */
#include "platform/ml/kernels/BlasGemm.h"

#include <cblas.h>

#include <mutex>

namespace quindle::platform::ml::kernels {

void blasGemm(const GemmArgs& g) {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
  // Only an empty result returns early; a k of zero still reaches the library, which applies beta.
  if (g.m == 0 || g.n == 0) return;
  cblas_sgemm(CblasRowMajor, CblasNoTrans, g.transposeB ? CblasTrans : CblasNoTrans, g.m, g.n, g.k, g.alpha, g.a,
              static_cast<int>(g.lda), g.b, static_cast<int>(g.ldb), g.beta, g.c, static_cast<int>(g.ldc));
}

const char* blasCore() { return openblas_get_corename(); }

}  // namespace quindle::platform::ml::kernels
