#pragma once
// GELU on sixteen floats, for the AVX-512 GELU pass and the 8-bit products' epilogue, which applies it
// while a row is in registers. Include after <immintrin.h> in a file whose AVX-512 functions are compiled
// function by function: this one carries its own target.
#include <immintrin.h>

#include <cstdint>

#include "platform/ml/kernels/x86/Avx512Exp.h"

namespace quindle::platform::ml::kernels::x86 {

// The exact GELU, x Φ(x) = x (1 + erf(x / √2)) / 2, with erf from Abramowitz and Stegun 7.1.26 (absolute
// error below 1.5e-7): the library's erff, one value at a time, took a tenth of the encoder's time.
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,fma"), always_inline)) inline __m512 gelu16(__m512 v) {
  const __m512 half = _mm512_set1_ps(0.5f), one = _mm512_set1_ps(1.0f);
  const __m512 z = _mm512_abs_ps(_mm512_mul_ps(v, _mm512_set1_ps(0.70710678118654752f)));
  const __m512 t = _mm512_div_ps(one, _mm512_fmadd_ps(z, _mm512_set1_ps(0.3275911f), one));
  __m512 p = _mm512_set1_ps(1.061405429f);
  p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-1.453152027f));
  p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(1.421413741f));
  p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-0.284496736f));
  p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(0.254829592f));
  p = _mm512_mul_ps(p, t);
  const __m512 e = exp16(_mm512_mul_ps(_mm512_mul_ps(z, z), _mm512_set1_ps(-1.0f)));
  __m512 erf = _mm512_fnmadd_ps(p, e, one);  // erf(|v| / √2)
  // erf is odd: the sign of v goes onto it.
  erf = _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(erf),
                                            _mm512_and_si512(_mm512_castps_si512(v), _mm512_set1_epi32(INT32_MIN))));
  return _mm512_mul_ps(_mm512_mul_ps(half, v), _mm512_add_ps(one, erf));
}

}  // namespace quindle::platform::ml::kernels::x86
