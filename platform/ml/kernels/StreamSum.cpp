/*
 * Folds a buffer into one checksum, with AVX2 where the processor has it and in a plain loop
 * otherwise; the processor is asked once per process.
 */
#include "platform/ml/kernels/StreamSum.h"

#include "platform/ml/kernels/x86/Avx2StreamSum.h"

namespace quindle::platform::ml::kernels {

std::uint64_t streamSum(const unsigned char* p, std::size_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? x86::streamSumAvx2(p, n) : plain::streamSum(p, n);
}

std::uint64_t plain::streamSum(const unsigned char* p, std::size_t n) {
  std::uint64_t s = 0;
  std::size_t i = 0;
  // 130 bytes make one block and a tail of two bytes.
  for (; i + 128 <= n; i += 128) {
    for (std::size_t j = 0; j < 32; ++j) s += p[i + j] ^ p[i + j + 32] ^ p[i + j + 64] ^ p[i + j + 96];
  }
  for (; i < n; ++i) s += p[i];
  return s;
}

}  // namespace quindle::platform::ml::kernels
