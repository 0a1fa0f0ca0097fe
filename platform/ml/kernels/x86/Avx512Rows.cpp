#include "platform/ml/kernels/x86/Avx512Rows.h"

#include <cstring>

#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/PackedLinear.h"

// GCC 12's AVX-512 headers fill "don't care" lanes from a variable initialised with itself, which its own
// flow analysis then reports wherever the intrinsics inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "platform/ml/kernels/x86/Avx512Gelu.h"

// Compiled for AVX-512 function by function, so nothing here can leak into code for older processors.
#define QUINDLE_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,fma")))
#define QUINDLE_AVX512_BF16 __attribute__((target("avx512f,avx512bw,avx512bf16,avx512vl")))

namespace quindle::platform::ml::kernels::x86 {

bool avx512RowsSupported() {
  static const bool yes = isaAllowed(IsaLevel::avx512) && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
  return yes;
}

bool avx512Bf16Supported() {
  static const bool yes =
      isaAllowed(IsaLevel::avx512) && __builtin_cpu_supports("avx512bf16") && __builtin_cpu_supports("avx512bw");
  return yes;
}

QUINDLE_AVX512 float peakAvx512(const float* x, std::size_t n) {
  __m512 peak = _mm512_setzero_ps();
  std::size_t i = 0;
  // NaN lanes keep the peak so far (max returns its second operand for NaN), as the plain loop skips them.
  for (; i + 16 <= n; i += 16) peak = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(x + i)), peak);
  if (i < n) {
    const __mmask16 m = static_cast<__mmask16>((1u << (n - i)) - 1);
    peak = _mm512_max_ps(_mm512_abs_ps(_mm512_maskz_loadu_ps(m, x + i)), peak);
  }
  return _mm512_reduce_max_ps(peak);
}

QUINDLE_AVX512 void quantizeAvx512(const float* x, std::int8_t* q, std::size_t n, float inv) {
  const __m512 s = _mm512_set1_ps(inv), lo = _mm512_set1_ps(-127.0f), hi = _mm512_set1_ps(127.0f);
  std::size_t i = 0;
  for (; i < n; i += 16) {
    const __mmask16 m = n - i >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (n - i)) - 1);
    __m512 v = _mm512_mul_ps(_mm512_maskz_loadu_ps(m, x + i), s);
    // NaN becomes 0, as in the plain loop (the clamp alone would send it to -127).
    v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), _mm512_min_ps(_mm512_max_ps(v, lo), hi));
    const __m512i r = _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm_mask_storeu_epi8(q + i, m, _mm512_cvtsepi32_epi8(r));
  }
}

QUINDLE_AVX512 void rescaleAvx512(const std::int32_t* sums, float rowScale, const float* channel, const float* bias,
                                  float* out, std::size_t n, bool add) {
  const __m512 r = _mm512_set1_ps(rowScale);
  std::size_t i = 0;
  for (; i < n; i += 16) {
    const __mmask16 m = n - i >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (n - i)) - 1);
    const __m512 s = _mm512_cvtepi32_ps(_mm512_maskz_loadu_epi32(m, sums + i));
    __m512 b = bias != nullptr ? _mm512_maskz_loadu_ps(m, bias + i) : _mm512_setzero_ps();
    if (add) b = _mm512_add_ps(b, _mm512_maskz_loadu_ps(m, out + i));
    _mm512_mask_storeu_ps(out + i, m, _mm512_fmadd_ps(_mm512_mul_ps(s, r), _mm512_maskz_loadu_ps(m, channel + i), b));
  }
}

QUINDLE_AVX512 float rescaleGeluAvx512(const std::int32_t* sums, float rowScale, const float* channel,
                                       const float* bias, float* out, std::size_t n) {
  const __m512 r = _mm512_set1_ps(rowScale);
  __m512 peak = _mm512_setzero_ps();
  for (std::size_t i = 0; i < n; i += 16) {
    // Lanes past the end come out as GELU(0) = 0, which the peak passes over, as peakAvx512's zeros.
    const __mmask16 m = n - i >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (n - i)) - 1);
    const __m512 s = _mm512_cvtepi32_ps(_mm512_maskz_loadu_epi32(m, sums + i));
    const __m512 b = bias != nullptr ? _mm512_maskz_loadu_ps(m, bias + i) : _mm512_setzero_ps();
    const __m512 v = gelu16(_mm512_fmadd_ps(_mm512_mul_ps(s, r), _mm512_maskz_loadu_ps(m, channel + i), b));
    _mm512_mask_storeu_ps(out + i, m, v);
    peak = _mm512_max_ps(_mm512_abs_ps(v), peak);
  }
  return _mm512_reduce_max_ps(peak);
}

QUINDLE_AVX512_BF16 void floatToBf16Avx512(const float* src, std::uint16_t* dst, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512bh v = _mm512_cvtne2ps_pbh(_mm512_loadu_ps(src + i + 16), _mm512_loadu_ps(src + i));
    std::memcpy(dst + i, &v, sizeof v);
  }
  plain::floatToBf16(src + i, dst + i, n - i);
}

}  // namespace quindle::platform::ml::kernels::x86

#pragma GCC diagnostic pop
