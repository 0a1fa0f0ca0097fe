#pragma once
// GELU on eight floats, for the AVX2 GELU pass and the 8-bit products' epilogue, which applies it while a
// row is in registers. Include after <immintrin.h> in a file whose AVX2 functions carry their own target:
// this one does too.
#include <immintrin.h>

#include <cstdint>

#include "platform/ml/kernels/x86/Avx2Exp.h"

namespace quindle::platform::ml::kernels::x86 {

// x Φ(x) = x (1 + erf(x / √2)) / 2, with erf from Abramowitz and Stegun 7.1.26 (absolute error below
// 1.5e-7): the library's erff, one value at a time, takes a tenth of the encoder's time.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 gelu8(__m256 v) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN));
  const __m256 z = _mm256_andnot_ps(sign, _mm256_mul_ps(v, _mm256_set1_ps(0.70710678118654752f)));
  const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(z, _mm256_set1_ps(0.3275911f), one));
  __m256 p = _mm256_set1_ps(1.061405429f);
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
  p = _mm256_mul_ps(p, t);
  const __m256 e = exp8(_mm256_mul_ps(_mm256_mul_ps(z, z), _mm256_set1_ps(-1.0f)));
  // erf is odd: the sign of v goes onto erf(|v| / √2).
  const __m256 erf = _mm256_or_ps(_mm256_fnmadd_ps(p, e, one), _mm256_and_ps(v, sign));
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), v), _mm256_add_ps(one, erf));
}

}  // namespace quindle::platform::ml::kernels::x86
