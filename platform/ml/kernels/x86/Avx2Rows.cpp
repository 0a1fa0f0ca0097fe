#include "platform/ml/kernels/x86/Avx2Rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/x86/Avx2Elementwise.h"
#include "platform/ml/kernels/x86/Avx2Gelu.h"

// Compiled for AVX2 function by function, so nothing here can leak into code for older processors.
#define QUINDLE_AVX2 __attribute__((target("avx2,fma")))

namespace quindle::platform::ml::kernels::x86 {

bool avx2RowsSupported() {
  static const bool yes = isaAllowed(IsaLevel::avx2) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}

namespace {

// NaN lanes of v keep the peak so far (max returns its second operand for NaN), as the plain loop skips them.
QUINDLE_AVX2 __attribute__((always_inline)) inline __m256 foldPeak(__m256 v, __m256 peak) {
  return _mm256_max_ps(_mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))), peak);
}

QUINDLE_AVX2 __attribute__((always_inline)) inline float largestOf(__m256 peak) {
  __m128 p = _mm_max_ps(_mm256_castps256_ps128(peak), _mm256_extractf128_ps(peak, 1));
  p = _mm_max_ps(p, _mm_movehl_ps(p, p));
  p = _mm_max_ss(p, _mm_movehdup_ps(p));
  return _mm_cvtss_f32(p);
}

}  // namespace

QUINDLE_AVX2 float peakAvx2(const float* x, std::size_t n) {
  __m256 peak = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) peak = foldPeak(_mm256_loadu_ps(x + i), peak);
  // The tail through the plain loop, which also passes NaN over as that loop does.
  return std::max(largestOf(peak), plain::peak(x + i, n - i));
}

QUINDLE_AVX2 void foldPeaksAvx2(const float* x, float* peaks, std::size_t n) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  std::size_t i = 0;
  // max returns its second operand for NaN, the peak so far.
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(peaks + i,
                     _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + i), magnitude), _mm256_loadu_ps(peaks + i)));
  plain::foldPeaks(x + i, peaks + i, n - i);
}

QUINDLE_AVX2 void quantizeAvx2(const float* x, std::int8_t* q, std::size_t n, float inv) {
  const __m256 s = _mm256_set1_ps(inv), lo = _mm256_set1_ps(-127.0f), hi = _mm256_set1_ps(127.0f);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i r[4];
    for (int j = 0; j < 4; ++j) {
      const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(x + i + 8 * j), s);
      // max/min return their second operand for NaN: the clamp sends NaN to ±127, the mask below to 0.
      const __m256 ordered = _mm256_cmp_ps(v, v, _CMP_ORD_Q);
      const __m256 clamped = _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(v, lo), hi), ordered);
      r[j] = _mm256_cvtps_epi32(clamped);  // rounds to nearest even in the default mode
    }
    // Packing works within 128-bit halves: the permute restores the element order.
    const __m256i words = _mm256_packs_epi32(r[0], r[1]), words2 = _mm256_packs_epi32(r[2], r[3]);
    const __m256i bytes = _mm256_packs_epi16(words, words2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i),
                        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  plain::quantize(x + i, q + i, n - i, inv);
}

QUINDLE_AVX2 void rescaleAvx2(const std::int32_t* sums, float rowScale, const float* channel, const float* bias,
                              float* out, std::size_t n, bool add) {
  const __m256 r = _mm256_set1_ps(rowScale);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 s = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i)));
    __m256 b = bias != nullptr ? _mm256_loadu_ps(bias + i) : _mm256_setzero_ps();
    if (add) b = _mm256_add_ps(b, _mm256_loadu_ps(out + i));
    _mm256_storeu_ps(out + i, _mm256_fmadd_ps(_mm256_mul_ps(s, r), _mm256_loadu_ps(channel + i), b));
  }
  plain::rescale(sums + i, rowScale, channel + i, bias != nullptr ? bias + i : nullptr, out + i, n - i, add);
}

QUINDLE_AVX2 float rescaleGeluAvx2(const std::int32_t* sums, float rowScale, const float* channel, const float* bias,
                                   float* out, std::size_t n) {
  const __m256 r = _mm256_set1_ps(rowScale);
  __m256 peak = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 s = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i)));
    const __m256 b = bias != nullptr ? _mm256_loadu_ps(bias + i) : _mm256_setzero_ps();
    const __m256 v = gelu8(_mm256_fmadd_ps(_mm256_mul_ps(s, r), _mm256_loadu_ps(channel + i), b));
    _mm256_storeu_ps(out + i, v);
    peak = foldPeak(v, peak);
  }
  // The tail as the three passes take theirs.
  rescaleAvx2(sums + i, rowScale, channel + i, bias != nullptr ? bias + i : nullptr, out + i, n - i, false);
  geluAvx2(out + i, n - i);
  return std::max(largestOf(peak), plain::peak(out + i, n - i));
}

}  // namespace quindle::platform::ml::kernels::x86
