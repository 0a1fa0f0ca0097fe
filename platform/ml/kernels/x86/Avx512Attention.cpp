#include "platform/ml/kernels/x86/Avx512Attention.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ml/kernels/IsaCap.h"

// GCC 12's AVX-512 headers fill "don't care" lanes from a variable initialised with itself, which its own
// flow analysis then reports wherever the intrinsics inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

// Compiled for AVX-512 bf16 function by function, so nothing here can leak into code for older processors.
#define QUINDLE_BF16 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx512bf16,fma")))
#define QUINDLE_BF16_INLINE \
  __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx512bf16,fma"), always_inline)) inline

namespace quindle::platform::ml::kernels::x86 {

namespace {

constexpr int W = kAttentionWidth;
constexpr int kPairs = W / 2;
constexpr int kGroup = 4;      // query rows per register tile: 4 rows × 4 blocks of 16 = 16 accumulators
constexpr int kRowBlock = 32;  // query rows that share each chunk of keys and values while it is in L1
constexpr int kBlock = 16;
constexpr float kLog2e = 1.44269504088896341f;

// 2^x for x <= 0: x = n + f with |f| <= 1/2, a degree-4 polynomial for 2^f (relative error 4e-6, far
// below the bf16 rounding the probabilities get), scaled by 2^n. Below -200 (-infinity included) the
// result underflows to 0. Nine operations, against fourteen for e^x with its range reduction by ln 2: the
// exponentials run once per score, beside 32 dot-product instructions per sixteen of them.
QUINDLE_BF16_INLINE __m512 exp2NonPositive(__m512 x) {
  x = _mm512_max_ps(_mm512_set1_ps(-200.0f), x);
  const __m512 n = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512 f = _mm512_sub_ps(x, n);
  __m512 p = _mm512_set1_ps(9.666368365e-03f);
  p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(5.592197552e-02f));
  p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(2.402234972e-01f));
  p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(6.931210160e-01f));
  p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.0f));
  return _mm512_scalef_ps(p, n);
}

// A pair of bf16 (one 32-bit word) in every lane.
QUINDLE_BF16_INLINE __m512bh pairAt(const std::uint16_t* p) {
  std::int32_t word;
  std::memcpy(&word, p, sizeof word);
  return reinterpret_cast<__m512bh>(_mm512_set1_epi32(word));
}

QUINDLE_BF16_INLINE __m512bh load32(const std::uint16_t* p) {
  return reinterpret_cast<__m512bh>(_mm512_loadu_si512(p));
}

// What a block of query rows carries from one chunk of keys to the next.
struct Running {
  alignas(64) float out[kRowBlock][W];    // Σ p v under the current maxima
  alignas(64) float sums[kRowBlock][16];  // Σ p, lane-wise, under the current maxima
  float max[kRowBlock];
};

// One group of kGroup query rows against one chunk of NB key blocks, `valid` keys of which are real:
// the scores, the running softmax, and the probabilities times the values into the running output.
template <int NB>
QUINDLE_BF16_INLINE void step(const std::uint16_t* q, const std::uint16_t* k, const std::uint16_t* v, int valid,
                              Running& run, int g0) {
  __m512 s[kGroup][NB];
  for (int r = 0; r < kGroup; ++r)
    for (int c = 0; c < NB; ++c) s[r][c] = _mm512_setzero_ps();
#pragma GCC unroll 4
  for (int p = 0; p < kPairs; ++p) {
    __m512bh b[NB];
    for (int c = 0; c < NB; ++c) b[c] = load32(k + (c * kPairs + p) * 2 * kBlock);
    for (int r = 0; r < kGroup; ++r) {
      const __m512bh a = pairAt(q + r * W + 2 * p);
      for (int c = 0; c < NB; ++c) s[r][c] = _mm512_dpbf16_ps(s[r][c], a, b[c]);
    }
  }
  if (valid < NB * kBlock) {
    const __mmask16 real = static_cast<__mmask16>((1u << (valid - (NB - 1) * kBlock)) - 1);
    for (int r = 0; r < kGroup; ++r) s[r][NB - 1] = _mm512_mask_mov_ps(_mm512_set1_ps(-INFINITY), real, s[r][NB - 1]);
  }

  alignas(64) std::uint16_t probs[kGroup][NB * kBlock];
  __m512 shrink[kGroup];
  for (int r = 0; r < kGroup; ++r) {
    __m512 m = s[r][0];
    for (int c = 1; c < NB; ++c) m = _mm512_max_ps(m, s[r][c]);
    const float previous = run.max[g0 + r];
    const float next = std::max(previous, _mm512_reduce_max_ps(m));
    run.max[g0 + r] = next;
    // A larger maximum shrinks what was summed under the old one (to nothing on the first chunk); after
    // the first few chunks it rarely grows.
    shrink[r] = _mm512_set1_ps(next > previous ? std::exp2((previous - next) * kLog2e) : 1.0f);
    // e^(s - max) = 2^(s · log2 e - max · log2 e), the subtraction folded into the multiplication.
    const __m512 offset = _mm512_set1_ps(next * kLog2e);
    __m512 sum = _mm512_setzero_ps();
    for (int c = 0; c < NB; ++c) {
      const __m512 e = exp2NonPositive(_mm512_fmsub_ps(s[r][c], _mm512_set1_ps(kLog2e), offset));
      sum = _mm512_add_ps(sum, e);
      _mm256_store_si256(reinterpret_cast<__m256i*>(&probs[r][c * kBlock]),
                         reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(e)));
    }
    float* sums = run.sums[g0 + r];
    _mm512_store_ps(sums, _mm512_fmadd_ps(_mm512_load_ps(sums), shrink[r], sum));
  }

  __m512 o[kGroup][4];
  for (int r = 0; r < kGroup; ++r)
    for (int c = 0; c < 4; ++c) o[r][c] = _mm512_mul_ps(_mm512_load_ps(&run.out[g0 + r][c * kBlock]), shrink[r]);
#pragma GCC unroll 4
  for (int p = 0; p < NB * kBlock / 2; ++p) {
    __m512bh b[4];
    for (int c = 0; c < 4; ++c) b[c] = load32(v + (p * W + c * kBlock) * 2);
    for (int r = 0; r < kGroup; ++r) {
      const __m512bh a = pairAt(&probs[r][2 * p]);
      for (int c = 0; c < 4; ++c) o[r][c] = _mm512_dpbf16_ps(o[r][c], a, b[c]);
    }
  }
  for (int r = 0; r < kGroup; ++r)
    for (int c = 0; c < 4; ++c) _mm512_store_ps(&run.out[g0 + r][c * kBlock], o[r][c]);
}

}  // namespace

bool avx512AttentionSupported() {
  return isaAllowed(IsaLevel::avx512) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512bf16") && __builtin_cpu_supports("fma");
}

QUINDLE_BF16 void attendAvx512(int frames, const std::uint16_t* qh, const std::uint16_t* kh, const std::uint16_t* vh,
                               int row0, int rows, float* out, std::size_t outStride) {
  Running run;
  for (int rb = 0; rb < rows; rb += kRowBlock) {
    const int n = std::min(kRowBlock, rows - rb), groups = (n + kGroup - 1) / kGroup;
    for (int r = 0; r < groups * kGroup; ++r) {
      std::fill_n(run.out[r], W, 0.0f);
      std::fill_n(run.sums[r], 16, 0.0f);
      run.max[r] = -std::numeric_limits<float>::infinity();
    }
    // Chunks outermost: a chunk's keys and values (8 KiB each) stay in L1 for every group of the block.
    for (int c0 = 0; c0 < frames; c0 += kAttentionChunk) {
      const int valid = std::min(kAttentionChunk, frames - c0), blocks = (valid + kBlock - 1) / kBlock;
      const std::uint16_t* k = kh + static_cast<std::size_t>(c0) * W;
      const std::uint16_t* v = vh + static_cast<std::size_t>(c0) * W;
      for (int g = 0; g < groups; ++g) {
        // The last group may run past the block's rows into the queries' zero padding; those rows are
        // computed and never written out.
        const std::uint16_t* q = qh + static_cast<std::size_t>(row0 + rb + g * kGroup) * W;
        switch (blocks) {
          case 4:
            step<4>(q, k, v, valid, run, g * kGroup);
            break;
          case 3:
            step<3>(q, k, v, valid, run, g * kGroup);
            break;
          case 2:
            step<2>(q, k, v, valid, run, g * kGroup);
            break;
          default:
            step<1>(q, k, v, valid, run, g * kGroup);
            break;
        }
      }
    }
    for (int r = 0; r < n; ++r) {
      const __m512 inv = _mm512_set1_ps(1.0f / _mm512_reduce_add_ps(_mm512_load_ps(run.sums[r])));
      float* o = out + static_cast<std::size_t>(rb + r) * outStride;
      for (int c = 0; c < W; c += kBlock) _mm512_storeu_ps(o + c, _mm512_mul_ps(_mm512_load_ps(&run.out[r][c]), inv));
    }
  }
}

}  // namespace quindle::platform::ml::kernels::x86

#pragma GCC diagnostic pop
