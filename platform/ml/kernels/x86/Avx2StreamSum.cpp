/*
 * Folds each whole 128-byte block to 32 bytes by XOR and sums those bytes, then adds the leftover
 * bytes singly to the same 64-bit total.
 */
#include "platform/ml/kernels/x86/Avx2StreamSum.h"

#include <immintrin.h>

namespace quindle::platform::ml::kernels::x86 {

__attribute__((target("avx2"))) std::uint64_t streamSumAvx2(const unsigned char* p, std::size_t n) {
  __m256i acc = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96));
    // SAD against zero sums each run of eight bytes into its 64-bit lane, at most 8 · 255 = 2040
    // per block.
    acc = _mm256_add_epi64(
        acc, _mm256_sad_epu8(_mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)), _mm256_setzero_si256()));
  }
  std::uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc);
  std::uint64_t s = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  // Not folded: n = 130 adds p[128] and p[129] as they are, and n below 128 gives a plain byte
  // sum.
  for (; i < n; ++i) s += p[i];
  return s;
}

}  // namespace quindle::platform::ml::kernels::x86
