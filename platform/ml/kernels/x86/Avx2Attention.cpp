/*
 * Computes softmax-weighted sums of value rows for one attention head, without ever holding a full
 * row of scores. Query rows go in groups of up to six, and each group walks the keys chunk by
 * chunk: scores, then their exponentials against the largest score so far, then the weighted
 * values added to running outputs. Outputs and exponential sums stay relative to that running
 * maximum, so the division by the sum waits until the last chunk. Callers ask
 * avx2AttentionSupported first, since the rest runs AVX2 and FMA instructions unconditionally.
 */
#include "platform/ml/kernels/x86/Avx2Attention.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "platform/ml/kernels/Attention.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/x86/Avx2Exp.h"
#include "platform/ml/kernels/x86/Avx2Reduce.h"

#define QUINDLE_AVX2 __attribute__((target("avx2,fma")))

namespace quindle::platform::ml::kernels::x86 {

namespace {

// Keys per step of the running softmax: a group's scores (6 × 128 floats) and running outputs stay in
// the first-level cache.
constexpr int kChunk = 128;
constexpr int kBlock = kAttentionKeyBlock;
// Each chunk must start on a block boundary, or t0 / kBlock would point at the wrong block of
// keys.
static_assert(kChunk % kBlock == 0);

// R query rows over every key. The loops over rows are unrolled so that the accumulators stay in
// registers.
template <int R>
QUINDLE_AVX2 void group(const float* q, std::size_t qStride, const float* kt, const float* v, std::size_t vStride,
                        int frames, int width, float scale, float* out, std::size_t outStride) {
  // The running outputs, not yet divided by the sum: each holds the total of exp(score - max) ·
  // value over the chunks done.
  alignas(32) float o[R][kAvx2AttentionMaxWidth];
  alignas(32) float s[R][kChunk];
  float max[R], sum[R];
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
    max[r] = -INFINITY;
    sum[r] = 0.0f;
    for (int c = 0; c < width; c += 8) _mm256_store_ps(o[r] + c, _mm256_setzero_ps());
  }
  const __m256 scaled = _mm256_set1_ps(scale);
  for (int t0 = 0; t0 < frames; t0 += kChunk) {
    // Rounds up to whole blocks: 20 frames left make 2 blocks, 32 scores of which the last 12 are
    // padding. The keys must therefore be stored in whole blocks too.
    const int n = std::min(kChunk, frames - t0), blocks = (n + kBlock - 1) / kBlock;
    // Scores: sixteen keys (one block, its columns side by side) against each row, column by column.
    for (int b = 0; b < blocks; ++b) {
      // A block holds width × kBlock floats, so at t0 = 128 and b = 1 this is block 9.
      const float* keys = kt + static_cast<std::size_t>(t0 / kBlock + b) * static_cast<std::size_t>(width) * kBlock;
      // Six rows need 12 accumulators; with two key vectors and one broadcast query that makes 15
      // of the 16 AVX2 registers.
      __m256 acc[R][2];
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
      for (int c = 0; c < width; ++c) {
        const __m256 k0 = _mm256_loadu_ps(keys + c * kBlock), k1 = _mm256_loadu_ps(keys + c * kBlock + 8);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) {
          const __m256 x = _mm256_broadcast_ss(q + static_cast<std::size_t>(r) * qStride + c);
          acc[r][0] = _mm256_fmadd_ps(x, k0, acc[r][0]);
          acc[r][1] = _mm256_fmadd_ps(x, k1, acc[r][1]);
        }
      }
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        _mm256_store_ps(s[r] + b * kBlock, _mm256_mul_ps(acc[r][0], scaled));
        _mm256_store_ps(s[r] + b * kBlock + 8, _mm256_mul_ps(acc[r][1], scaled));
      }
    }
    // The padding past the last frame weighs nothing.
    for (int r = 0; r < R; ++r)
      for (int j = n; j < blocks * kBlock; ++j) s[r][j] = -INFINITY;
    // The running softmax: a larger maximum shrinks what was summed under the old one.
    for (int r = 0; r < R; ++r) {
      __m256 m = _mm256_set1_ps(-INFINITY);
      for (int j = 0; j < blocks * kBlock; j += 8) m = _mm256_max_ps(m, _mm256_load_ps(s[r] + j));
      const float next = std::max(max[r], horizontalMax(m));
      // When the maximum rises from 2 to 3, earlier sums shrink by exp(-1), about 0.368. Equal
      // maxima skip the subtraction, which for two values of -infinity would give NaN. On the
      // first chunk with a finite score the factor is exp(-infinity) = 0, applied to sums that are
      // still zero.
      const float shrink = max[r] == next ? 1.0f : std::exp(max[r] - next);
      max[r] = next;
      const __m256 shrinkv = _mm256_set1_ps(shrink), nextv = _mm256_set1_ps(next);
      for (int c = 0; c < width; c += 8) _mm256_store_ps(o[r] + c, _mm256_mul_ps(_mm256_load_ps(o[r] + c), shrinkv));
      __m256 total = _mm256_setzero_ps();
      for (int j = 0; j < blocks * kBlock; j += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_load_ps(s[r] + j), nextv));
        _mm256_store_ps(s[r] + j, e);
        total = _mm256_add_ps(total, e);
      }
      // The sum shrinks by the same factor as the outputs, so their ratio stays right across
      // chunks.
      sum[r] = sum[r] * shrink + horizontalSum(total);
    }
    // Probabilities against the values, sixteen columns at a time.
    for (int c0 = 0; c0 < width; c0 += 16) {
      __m256 acc[R][2];
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        acc[r][0] = _mm256_load_ps(o[r] + c0);
        acc[r][1] = _mm256_load_ps(o[r] + c0 + 8);
      }
      const float* values = v + static_cast<std::size_t>(t0) * vStride + static_cast<std::size_t>(c0);
      // Runs to n and not to the end of the block, so value rows past the last frame are never
      // read and need no padding.
      for (int j = 0; j < n; ++j, values += vStride) {
        const __m256 v0 = _mm256_loadu_ps(values), v1 = _mm256_loadu_ps(values + 8);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) {
          const __m256 p = _mm256_broadcast_ss(s[r] + j);
          acc[r][0] = _mm256_fmadd_ps(p, v0, acc[r][0]);
          acc[r][1] = _mm256_fmadd_ps(p, v1, acc[r][1]);
        }
      }
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        _mm256_store_ps(o[r] + c0, acc[r][0]);
        _mm256_store_ps(o[r] + c0 + 8, acc[r][1]);
      }
    }
  }
  for (int r = 0; r < R; ++r) {
    // The largest finite score adds about 1 to the sum, so this division is well behaved once a
    // row has one.
    const __m256 inv = _mm256_set1_ps(1.0f / sum[r]);
    float* to = out + static_cast<std::size_t>(r) * outStride;
    for (int c = 0; c < width; c += 8) _mm256_storeu_ps(to + c, _mm256_mul_ps(_mm256_load_ps(o[r] + c), inv));
  }
}

}  // namespace

bool avx2AttentionSupported(int width) {
  static const bool yes = isaAllowed(IsaLevel::avx2) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  // The value pass takes 16 columns at a step and the running outputs are fixed arrays on the
  // stack, hence both limits on the width.
  return yes && width > 0 && width % 16 == 0 && width <= kAvx2AttentionMaxWidth;
}

void attendFp32Avx2(const float* q, std::size_t qStride, const float* kt, const float* v, std::size_t vStride,
                    int frames, int width, float scale, int rows, float* out, std::size_t outStride) {
  int r = 0;
  auto at = [&](int row) { return q + static_cast<std::size_t>(row) * qStride; };
  auto to = [&](int row) { return out + static_cast<std::size_t>(row) * outStride; };
  // 14 rows run as two groups of six, then one of two from the table below.
  for (; r + 6 <= rows; r += 6) group<6>(at(r), qStride, kt, v, vStride, frames, width, scale, to(r), outStride);
  // The last rows, fewer than six, in one group of their own size.
  using Group = void (*)(const float*, std::size_t, const float*, const float*, std::size_t, int, int, float, float*,
                         std::size_t);
  // Indexed by the number of rows left; entry 0 is not reached because the call needs at least one
  // row.
  static constexpr Group kTail[] = {nullptr, group<1>, group<2>, group<3>, group<4>, group<5>};
  if (const int left = rows - r; left > 0)
    kTail[left](at(r), qStride, kt, v, vStride, frames, width, scale, to(r), outStride);
}

}  // namespace quindle::platform::ml::kernels::x86
