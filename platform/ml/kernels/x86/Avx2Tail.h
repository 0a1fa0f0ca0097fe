#pragma once
// A row's last, partial vector on AVX2: the lanes it covers, for masked loads and stores. Carries its own
// target, so that files compiled without AVX2 flags can call it from their AVX2 functions.
#include <immintrin.h>

#include <cstddef>

namespace quindle::platform::ml::kernels::x86 {

/// Lane i is set for i < left (left below 8).
__attribute__((target("avx2,fma"), always_inline)) inline __m256i tailMask(std::size_t left) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

}  // namespace quindle::platform::ml::kernels::x86
