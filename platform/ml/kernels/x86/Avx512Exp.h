#pragma once
// e^x on sixteen floats, for the softmax and the GELU of the AVX-512 kernels. Include after <immintrin.h>
// in a file whose AVX-512 functions are compiled function by function: this one carries its own target.
#include <immintrin.h>

namespace quindle::platform::ml::kernels::x86 {

// x = n ln2 + r with |r| <= ln2 / 2, a degree-6 polynomial for e^r, then scaled by 2^n. Inputs below -110
// (far below the smallest subnormal result) give 0, -infinity included; NaN stays NaN (the clamps return
// their second operand for NaN).
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,fma"), always_inline)) inline __m512 exp16(__m512 x) {
  x = _mm512_max_ps(_mm512_set1_ps(-110.0f), x);
  x = _mm512_min_ps(_mm512_set1_ps(88.7228f), x);
  const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
  r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
  __m512 p = _mm512_set1_ps(1.9875691500e-4f);
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
  p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
  return _mm512_scalef_ps(p, n);
}

}  // namespace quindle::platform::ml::kernels::x86
