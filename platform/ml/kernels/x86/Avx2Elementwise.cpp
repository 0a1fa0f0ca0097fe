/*
 * Runs layer norm, GELU and softmax over single rows of floats, eight lanes at a time, and a
 * softmax variant that leaves its exponentials in bf16 without dividing them. Rows of any length
 * work without padding: what is left after the last full vector goes through masked loads and
 * stores, a small buffer or scalar code, so nothing past the row's end is touched. Both softmax
 * forms first find the row's maximum and take exponentials relative to it. Callers check
 * avx2ElementwiseSupported before the others.
 */
#include "platform/ml/kernels/x86/Avx2Elementwise.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/x86/Avx2Exp.h"
#include "platform/ml/kernels/x86/Avx2Gelu.h"
#include "platform/ml/kernels/x86/Avx2Tail.h"

// Compiled for AVX2 function by function, so nothing here can leak into code for older processors.
#define QUINDLE_AVX2 __attribute__((target("avx2,fma")))
#define QUINDLE_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace quindle::platform::ml::kernels::x86 {

namespace {

// The tail of a row, lanes past its end `fill`.
QUINDLE_AVX2_INLINE __m256 loadTail(const float* x, std::size_t left, __m256 fill) {
  // The mask picks the first `left` lanes. A masked load does not access memory for the other
  // lanes and returns zeros there, which the blend replaces with `fill`.
  const __m256i m = tailMask(left);
  return _mm256_blendv_ps(fill, _mm256_maskload_ps(x, m), _mm256_castsi256_ps(m));
}

QUINDLE_AVX2_INLINE float sum8(__m256 v) {
  // Folds the vector in halves: eight lanes to four, to two, to one.
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

QUINDLE_AVX2_INLINE float max8(__m256 v) {
  __m128 s = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_max_ps(s, _mm_movehl_ps(s, s));
  s = _mm_max_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

QUINDLE_AVX2_INLINE double sum4(__m256d v) {
  __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// e rounded to bf16, to nearest even (e finite and non-negative), in the low half of each lane.
QUINDLE_AVX2_INLINE __m128i roundToBf16(__m256 e) {
  const __m256i bits = _mm256_castps_si256(e);
  // Adding 0x7FFF rounds up what lies above the halfway point, and the lowest kept bit decides a
  // tie. 0x3F808000 has an even upper half and stays 0x3F80; 0x3F818000 has an odd one and carries
  // into 0x3F82.
  const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(bits, 16), _mm256_set1_epi32(1));
  const __m256i rounded =
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(bits, _mm256_set1_epi32(0x7FFF)), odd), 16);
  // Values fit 16 bits unsigned: pack the two halves and keep their order.
  return _mm_packus_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
}

// Lanes past the end are -infinity and so cannot win; an empty row gives -infinity.
QUINDLE_AVX2 float rowMax(const float* x, std::size_t n) {
  const __m256 negInf = _mm256_set1_ps(-INFINITY);
  __m256 mv = negInf;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) mv = _mm256_max_ps(mv, _mm256_loadu_ps(x + i));
  if (i < n) mv = _mm256_max_ps(mv, loadTail(x + i, n - i, negInf));
  return max8(mv);
}

}  // namespace

bool avx2ElementwiseSupported() {
  static const bool yes = isaAllowed(IsaLevel::avx2) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}

// Writes (x - mean) / sqrt(variance + eps) · gamma + beta. The row must not be empty, since both
// averages divide by n. Each output is written after the input at its index was last read, so y
// may be x itself.
QUINDLE_AVX2 void layerNormAvx2(const float* x, const float* gamma, const float* beta, float* y, std::size_t n,
                                float eps) {
  // Two passes with the sums in double, as the plain loops do; the tail in plain double arithmetic.
  __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
    hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
  }
  double total = sum4(_mm256_add_pd(lo, hi));
  for (std::size_t j = i; j < n; ++j) total += x[j];
  const double mean = total / static_cast<double>(n);
  const __m256d meanWide = _mm256_set1_pd(mean);
  // The same two accumulators now gather squared deviations, so they must be cleared of the first
  // pass's sums.
  lo = hi = _mm256_setzero_pd();
  for (i = 0; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256d a = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), meanWide);
    const __m256d b = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), meanWide);
    lo = _mm256_fmadd_pd(a, a, lo);
    hi = _mm256_fmadd_pd(b, b, hi);
  }
  double squares = sum4(_mm256_add_pd(lo, hi));
  for (std::size_t j = i; j < n; ++j) squares += (x[j] - mean) * (x[j] - mean);
  const double var = squares / static_cast<double>(n);
  // eps keeps the root above zero for a row of equal values, whose variance is 0.
  const float invScalar = static_cast<float>(1.0 / std::sqrt(var + eps)), meanScalar = static_cast<float>(mean);
  const __m256 inv = _mm256_set1_ps(invScalar), m = _mm256_set1_ps(meanScalar);
  for (i = 0; i + 8 <= n; i += 8) {
    const __m256 v =
        _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + i), m), inv), _mm256_loadu_ps(gamma + i));
    _mm256_storeu_ps(y + i, _mm256_add_ps(v, _mm256_loadu_ps(beta + i)));
  }
  for (; i < n; ++i) y[i] = (x[i] - meanScalar) * invScalar * gamma[i] + beta[i];
}

QUINDLE_AVX2 void geluAvx2(float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, gelu8(_mm256_loadu_ps(x + i)));
  if (i < n) {
    const __m256i m = tailMask(n - i);
    // The masked store leaves the floats past the row's end as they were.
    _mm256_maskstore_ps(x + i, m, gelu8(_mm256_maskload_ps(x + i, m)));
  }
}

QUINDLE_AVX2 void softmaxAvx2(float* x, std::size_t n) {
  const float max = rowMax(x, n);
  // An empty row, or one masked out entirely with -infinity, has no maximum to subtract; it
  // becomes zeros where the division would give NaN.
  if (!std::isfinite(max)) {
    std::memset(x, 0, n * sizeof(float));
    return;
  }
  // Relative to the maximum the largest exponential is about 1, so none overflows and the sum
  // cannot be zero. Scores 2 and 1 give 1 and 0.368, sum 1.368, and end as 0.731 and 0.269.
  const __m256 maxv = _mm256_set1_ps(max), negInf = _mm256_set1_ps(-INFINITY);
  __m256 sum = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), maxv));
    _mm256_storeu_ps(x + i, e);
    sum = _mm256_add_ps(sum, e);
  }
  if (i < n) {
    // Lanes past the end are e^-inf = 0.
    const __m256 e = exp8(_mm256_sub_ps(loadTail(x + i, n - i, negInf), maxv));
    _mm256_maskstore_ps(x + i, tailMask(n - i), e);
    sum = _mm256_add_ps(sum, e);
  }
  const __m256 inv = _mm256_set1_ps(1.0f / sum8(sum));
  // The sum is known only after the whole row, so the scaling needs a second pass.
  for (i = 0; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inv));
  if (i < n) {
    const __m256i m = tailMask(n - i);
    _mm256_maskstore_ps(x + i, m, _mm256_mul_ps(_mm256_maskload_ps(x + i, m), inv));
  }
}

// Stores exp(x - max) in bf16 and returns the sum, leaving the division to the caller. A return of
// 0 marks a row without a finite maximum, whose outputs are zeros, so the caller must not divide
// by it.
QUINDLE_AVX2 float expToBf16Avx2(const float* x, std::uint16_t* out, std::size_t n) {
  const float max = rowMax(x, n);
  if (!std::isfinite(max)) {
    std::memset(out, 0, n * sizeof(std::uint16_t));
    return 0.0f;
  }
  const __m256 maxv = _mm256_set1_ps(max), negInf = _mm256_set1_ps(-INFINITY);
  __m256 sum = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), maxv));
    // Sums the exponentials before they are rounded, so the returned total carries no bf16
    // rounding error.
    sum = _mm256_add_ps(sum, e);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), roundToBf16(e));
  }
  if (i < n) {
    const __m256 e = exp8(_mm256_sub_ps(loadTail(x + i, n - i, negInf), maxv));
    sum = _mm256_add_ps(sum, e);
    // AVX2 has masked stores for 32- and 64-bit lanes but not for 16-bit ones, so the tail goes
    // through a buffer and just its n - i values are copied out.
    alignas(16) std::uint16_t tail[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(tail), roundToBf16(e));
    std::memcpy(out + i, tail, (n - i) * sizeof(std::uint16_t));
  }
  return sum8(sum);
}

}  // namespace quindle::platform::ml::kernels::x86
