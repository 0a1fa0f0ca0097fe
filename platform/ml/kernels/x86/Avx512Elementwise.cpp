/*
 * Normalises, activates and exponentiates float rows of arbitrary length, sixteen lanes per step.
 * The loops share one tail mask, so a short last step neither reads nor writes past the row. Layer
 * norm gathers mean and variance in double before writing anything, while the two exponential
 * routines first find the row's maximum and then exponentiate differences from it. No state is
 * kept between calls, and callers must have seen the support check succeed before entering the
 * kernels.
 */
#include "platform/ml/kernels/x86/Avx512Elementwise.h"

#include <cmath>

#include "platform/ml/kernels/IsaCap.h"

// GCC 12's AVX-512 headers fill "don't care" lanes from a variable initialised with itself, which its own
// flow analysis then reports wherever the intrinsics inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "platform/ml/kernels/x86/Avx512Exp.h"
#include "platform/ml/kernels/x86/Avx512Gelu.h"

// Compiled for AVX-512 function by function, so nothing here can leak into code for older processors.
#define QUINDLE_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,fma")))
// GCC refuses to inline an always_inline function into a caller lacking its target features, so
// this list must stay within that of QUINDLE_AVX512.
#define QUINDLE_AVX512_INLINE __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,fma"), always_inline)) inline

namespace quindle::platform::ml::kernels::x86 {

namespace {

QUINDLE_AVX512_INLINE __mmask16 tailMask(std::size_t left) {
  // With n = 20 the second step has left = 4, giving 0xF. Full steps take the other branch because
  // a 32-bit shift by 32 or more is undefined.
  return left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
}

// Sixteen floats widened into two vectors of doubles and added to the sums.
QUINDLE_AVX512_INLINE void addWide(__m512 v, __m512d& lo, __m512d& hi) {
  lo = _mm512_add_pd(lo, _mm512_cvtps_pd(_mm512_castps512_ps256(v)));
  hi = _mm512_add_pd(hi, _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1)));
}

}  // namespace

bool avx512ElementwiseSupported() {
  // Must cover each extension named in the target attributes above, or a kernel could run an
  // instruction the processor lacks.
  return isaAllowed(IsaLevel::avx512) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("fma");
}

// y may be x itself: the statistics are complete before the first store, and each step loads its
// lanes before overwriting them.
QUINDLE_AVX512 void layerNormAvx512(const float* x, const float* gamma, const float* beta, float* y, std::size_t n,
                                    float eps) {
  // Two passes with the sums in double, as the plain loops do.
  __m512d lo = _mm512_setzero_pd(), hi = _mm512_setzero_pd();
  for (std::size_t i = 0; i < n; i += 16) addWide(_mm512_maskz_loadu_ps(tailMask(n - i), x + i), lo, hi);
  const double mean = _mm512_reduce_add_pd(_mm512_add_pd(lo, hi)) / static_cast<double>(n);
  const __m512d meanWide = _mm512_set1_pd(mean);
  lo = hi = _mm512_setzero_pd();
  for (std::size_t i = 0; i < n; i += 16) {
    const __m512 v = _mm512_maskz_loadu_ps(tailMask(n - i), x + i);
    const __m512d a = _mm512_sub_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(v)), meanWide);
    const __m512d b = _mm512_sub_pd(_mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1)), meanWide);
    // Lanes past the end hold -mean; they are masked out of the sum.
    const __mmask16 m = tailMask(n - i);
    // Where the mask bit is clear, mask3 keeps the running sum. Ten remaining values give m =
    // 0x3FF: all eight lanes count here and two in the upper half.
    lo = _mm512_mask3_fmadd_pd(a, a, lo, static_cast<__mmask8>(m & 0xFF));
    hi = _mm512_mask3_fmadd_pd(b, b, hi, static_cast<__mmask8>(m >> 8));
  }
  const double var = _mm512_reduce_add_pd(_mm512_add_pd(lo, hi)) / static_cast<double>(n);
  // eps sits inside the root, so a positive one keeps the factor finite for a constant row, whose
  // variance is 0.
  const __m512 inv = _mm512_set1_ps(static_cast<float>(1.0 / std::sqrt(var + eps)));
  const __m512 m = _mm512_set1_ps(static_cast<float>(mean));
  for (std::size_t i = 0; i < n; i += 16) {
    const __mmask16 k = tailMask(n - i);
    const __m512 v = _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(k, x + i), m), inv),
                                   _mm512_maskz_loadu_ps(k, gamma + i));
    _mm512_mask_storeu_ps(y + i, k, _mm512_add_ps(v, _mm512_maskz_loadu_ps(k, beta + i)));
  }
}

QUINDLE_AVX512 void geluAvx512(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) {
    const __mmask16 m = tailMask(n - i);
    _mm512_mask_storeu_ps(x + i, m, gelu16(_mm512_maskz_loadu_ps(m, x + i)));
  }
}

QUINDLE_AVX512 void softmaxAvx512(float* x, std::size_t n) {
  const __m512 negInf = _mm512_set1_ps(-INFINITY);
  __m512 mv = negInf;
  // Spare lanes are filled with -infinity, not zero: for a row of -5, -7, -6 a zero would win the
  // maximum.
  for (std::size_t i = 0; i < n; i += 16) mv = _mm512_max_ps(mv, _mm512_mask_loadu_ps(negInf, tailMask(n - i), x + i));
  const float max = _mm512_reduce_max_ps(mv);
  // An infinite maximum would make the subtraction below infinity minus infinity, which is NaN.
  if (!std::isfinite(max)) {
    for (std::size_t i = 0; i < n; i += 16) _mm512_mask_storeu_ps(x + i, tailMask(n - i), _mm512_setzero_ps());
    return;
  }
  const __m512 maxv = _mm512_set1_ps(max);
  __m512 sum = _mm512_setzero_ps();
  for (std::size_t i = 0; i < n; i += 16) {
    const __mmask16 k = tailMask(n - i);
    // The largest entry becomes e^0 = 1, so nothing overflows and the sum is at least 1, which
    // keeps the division below well defined.
    const __m512 e = exp16(_mm512_sub_ps(_mm512_mask_loadu_ps(negInf, k, x + i), maxv));
    _mm512_mask_storeu_ps(x + i, k, e);
    sum = _mm512_add_ps(sum, e);  // lanes past the end are e^-inf = 0
  }
  const __m512 inv = _mm512_set1_ps(1.0f / _mm512_reduce_add_ps(sum));
  for (std::size_t i = 0; i < n; i += 16) {
    const __mmask16 k = tailMask(n - i);
    _mm512_mask_storeu_ps(x + i, k, _mm512_mul_ps(_mm512_maskz_loadu_ps(k, x + i), inv));
  }
}

// Leaves the row unnormalised: out holds e^(x - max) and the return value is the sum to divide by,
// taken before rounding to bf16. A return of 0 goes with an all-zero row, so check it before
// dividing.
QUINDLE_AVX512 float expToBf16Avx512(const float* x, std::uint16_t* out, std::size_t n) {
  const __m512 negInf = _mm512_set1_ps(-INFINITY);
  __m512 mv = negInf;
  for (std::size_t i = 0; i < n; i += 16) mv = _mm512_max_ps(mv, _mm512_mask_loadu_ps(negInf, tailMask(n - i), x + i));
  const float max = _mm512_reduce_max_ps(mv);
  if (!std::isfinite(max)) {
    for (std::size_t i = 0; i < n; i += 16) _mm256_mask_storeu_epi16(out + i, tailMask(n - i), _mm256_setzero_si256());
    return 0.0f;
  }
  const __m512 maxv = _mm512_set1_ps(max);
  // One less than half of the 16 dropped bits; the kept part's lowest bit supplies the missing
  // one, so ties go to even. 0x3F7E8000 becomes 0x3F7E, while 0x3F7F8000 carries up to 0x3F80.
  const __m512i half = _mm512_set1_epi32(0x7FFF), one = _mm512_set1_epi32(1);
  __m512 sum = _mm512_setzero_ps();
  for (std::size_t i = 0; i < n; i += 16) {
    const __mmask16 k = tailMask(n - i);
    const __m512 e = exp16(_mm512_sub_ps(_mm512_mask_loadu_ps(negInf, k, x + i), maxv));
    sum = _mm512_add_ps(sum, e);
    // Round to nearest even: e is finite and non-negative.
    const __m512i bits = _mm512_castps_si512(e);
    const __m512i odd = _mm512_and_si512(_mm512_srli_epi32(bits, 16), one);
    const __m512i rounded = _mm512_srli_epi32(_mm512_add_epi32(_mm512_add_epi32(bits, half), odd), 16);
    _mm256_mask_storeu_epi16(out + i, k, _mm512_cvtepi32_epi16(rounded));
  }
  return _mm512_reduce_add_ps(sum);
}

}  // namespace quindle::platform::ml::kernels::x86

#pragma GCC diagnostic pop
