#include "platform/ml/kernels/x86/Avx512Kernels.h"

// GCC 12's AVX-512 headers fill "don't care" lanes from a variable initialised with itself, which its own
// flow analysis then reports wherever the intrinsics inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/x86/Avx2Kernels.h"
#include "platform/ml/kernels/x86/WeightTypeDispatch.h"

// Compiled for AVX-512 function by function (never the whole file), so nothing of the standard library
// instantiated here can be picked up by code that runs on older processors.
#define QUINDLE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma,f16c")))
#define QUINDLE_AVX512_INLINE \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma,f16c"), always_inline)) inline
#define QUINDLE_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,fma,f16c")))

namespace quindle::platform::ml::kernels::x86 {

namespace {

// Up to this many rows the weight is streamed once for all rows; above it, blocked products.
constexpr int kStreamRows = 8;
// Weight rows one task takes: enough to keep the row streams long, few enough to balance the threads.
constexpr std::size_t kRowsPerTask = 16;

// The AVX2 set's own check covers FMA and F16C, which this set uses too (and falls back on).
bool supported() {
  return avx2Kernels().supported() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

// Sixteen weights from `index` on, widened to float; lanes outside `mask` are zero. 8-bit weights come
// unscaled.
template <WeightType T>
QUINDLE_AVX512_INLINE __m512 load16(const void* base, std::int64_t index, __mmask16 mask) {
  if constexpr (T == WeightType::f16) {
    return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, static_cast<const std::uint16_t*>(base) + index));
  } else if constexpr (T == WeightType::bf16) {
    const __m256i h = _mm256_maskz_loadu_epi16(mask, static_cast<const std::uint16_t*>(base) + index);
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
  } else if constexpr (T == WeightType::s8) {
    const __m128i b = _mm_maskz_loadu_epi8(mask, static_cast<const std::int8_t*>(base) + index);
    return _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(b));
  } else {
    return _mm512_maskz_loadu_ps(mask, static_cast<const float*>(base) + index);
  }
}

// W weight rows from `n` on against R rows of x; W × R accumulators. Block-scaled 8-bit rows go a scale
// block at a time (blocks are multiples of 16 columns), the scales loaded once per block.
template <WeightType T, int W, int R>
QUINDLE_AVX512 void streamGroup(const LinearArgs& a, int row0, std::size_t n) {
  const int K = a.w.cols;
  const bool blocked = T == WeightType::s8 && a.w.scaleBlock > 0;
  const int step = blocked ? a.w.scaleBlock : K;
  const std::int64_t blocks = blocked ? a.w.scaleBlocks() : 1;
  const float* x[R];
  for (int r = 0; r < R; ++r) x[r] = a.x + (row0 + r) * a.ldx;
  std::int64_t base[W];
  for (int j = 0; j < W; ++j) base[j] = static_cast<std::int64_t>(n + static_cast<std::size_t>(j)) * a.w.stride;
  __m512 acc[W][R];
  for (int j = 0; j < W; ++j)
    for (int r = 0; r < R; ++r) acc[j][r] = _mm512_setzero_ps();
  std::int64_t block = 0;
  for (int kb = 0; kb < K; kb += step, ++block) {
    __m512 scale[W];
    for (int j = 0; j < W; ++j)
      scale[j] = _mm512_set1_ps(
          blocked ? a.w.scales[static_cast<std::int64_t>(n + static_cast<std::size_t>(j)) * blocks + block] : 1.0f);
    const int end = std::min(K, kb + step);
    for (int k = kb; k < end; k += 16) {
      const __mmask16 mask =
          end - k >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (end - k)) - 1);
      __m512 xv[R];
      for (int r = 0; r < R; ++r) xv[r] = _mm512_maskz_loadu_ps(mask, x[r] + k);
      for (int j = 0; j < W; ++j) {
        // The next group's rows, one group ahead: short row chunks end before the hardware prefetch
        // has ramped up.
        _mm_prefetch(static_cast<const char*>(a.w.data) + (base[j] + W * a.w.stride + k) * bytesPerWeight(T),
                     _MM_HINT_T0);
        __m512 w = load16<T>(a.w.data, base[j] + k, mask);
        if (blocked) w = _mm512_mul_ps(w, scale[j]);
        for (int r = 0; r < R; ++r) acc[j][r] = _mm512_fmadd_ps(xv[r], w, acc[j][r]);
      }
    }
  }
  for (int j = 0; j < W; ++j) {
    const std::size_t row = n + static_cast<std::size_t>(j);
    const float rowScale = T == WeightType::s8 && !blocked ? a.w.scales[row] : 1.0f;
    const float bias = a.bias != nullptr ? a.bias[row] : 0.0f;
    for (int r = 0; r < R; ++r)
      a.y[(row0 + r) * a.ldy + static_cast<std::int64_t>(row)] = _mm512_reduce_add_ps(acc[j][r]) * rowScale + bias;
  }
}

// How far ahead of the line being summed a 16-bit one-row product asks for its weights. The rows of a
// decoder's products are a few thousand bytes, and a piece of them a few hundred kilobytes: the hardware
// prefetcher ramps up on each row anew, and one row ahead left the 16-bit step streaming a quarter slower
// than a plain pass over the same bytes.
constexpr std::int64_t kAheadBytes = 4096;

// The first `bytes` bytes of a run of rows from `first` on, asked for at once: a piece of a product starts
// with its stream ahead already, not a memory latency per line until the prefetches catch up.
inline void prefetchStart(const void* first, std::int64_t bytes) {
  for (std::int64_t b = 0; b < bytes; b += 64) _mm_prefetch(static_cast<const char*>(first) + b, _MM_HINT_T0);
}

// One row of x against 16-bit weight rows [nb, ne), one after another: a line (32 weights) per turn, in
// two chains of sums so that no load waits on the sum before it; a tail short of a line goes masked.
template <WeightType T>
QUINDLE_AVX512 void streamRowHalves(const LinearArgs& a, std::size_t nb, std::size_t ne) {
  const int K = a.w.cols;
  const auto* data = static_cast<const std::uint16_t*>(a.w.data);
  constexpr std::int64_t ahead = kAheadBytes / 2;
  if (nb < ne)
    prefetchStart(data + static_cast<std::int64_t>(nb) * a.w.stride,
                  std::min<std::int64_t>(kAheadBytes, static_cast<std::int64_t>(ne - nb) * a.w.stride * 2));
  for (std::size_t n = nb; n < ne; ++n) {
    const std::uint16_t* row = data + static_cast<std::int64_t>(n) * a.w.stride;
    __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
    int k = 0;
    for (; k + 32 <= K; k += 32) {
      _mm_prefetch(reinterpret_cast<const char*>(row + k + ahead), _MM_HINT_T0);
      acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(a.x + k), load16<T>(row, k, 0xFFFF), acc0);
      acc1 = _mm512_fmadd_ps(_mm512_loadu_ps(a.x + k + 16), load16<T>(row, k + 16, 0xFFFF), acc1);
    }
    for (; k < K; k += 16) {
      const __mmask16 mask = K - k >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (K - k)) - 1);
      acc0 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mask, a.x + k), load16<T>(row, k, mask), acc0);
    }
    a.y[static_cast<std::int64_t>(n)] =
        _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1)) + (a.bias != nullptr ? a.bias[n] : 0.0f);
  }
}

// The 8-bit rows against one row of x, the form a decoder step streams. Converting a byte to float costs
// two instructions where a 16-bit weight's costs one, and the weights come twice as fast per byte, so
// the loop keeps to the fewest per weight: the scale applies once per block (to the block's sum, not to
// every weight), and each row's cache line is prefetched once rather than once per sixteen columns.
template <int W>
QUINDLE_AVX512 void streamGroupS8(const LinearArgs& a, std::size_t n) {
  const int K = a.w.cols;
  const bool blocked = a.w.scaleBlock > 0;
  const int step = blocked ? a.w.scaleBlock : K;
  const std::int64_t blocks = blocked ? a.w.scaleBlocks() : 1;
  const auto* data = static_cast<const std::int8_t*>(a.w.data);
  const std::int8_t* row[W];
  for (int j = 0; j < W; ++j) row[j] = data + static_cast<std::int64_t>(n + static_cast<std::size_t>(j)) * a.w.stride;
  const std::int64_t ahead = W * a.w.stride;  // the next group's rows
  __m512 acc[W];
  for (int j = 0; j < W; ++j) acc[j] = _mm512_setzero_ps();
  std::int64_t block = 0;
  for (int kb = 0; kb < K; kb += step, ++block) {
    const int end = std::min(K, kb + step);
    __m512 part[W];
    for (int j = 0; j < W; ++j) part[j] = _mm512_setzero_ps();
    int k = kb;
    for (; k + 64 <= end; k += 64) {
      for (int j = 0; j < W; ++j) _mm_prefetch(reinterpret_cast<const char*>(row[j] + ahead + k), _MM_HINT_T0);
      for (int v = 0; v < 64; v += 16) {
        const __m512 xv = _mm512_loadu_ps(a.x + k + v);
        for (int j = 0; j < W; ++j) {
          const __m512 w = _mm512_cvtepi32_ps(
              _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row[j] + k + v))));
          part[j] = _mm512_fmadd_ps(xv, w, part[j]);
        }
      }
    }
    for (; k < end; k += 16) {
      const __mmask16 mask =
          end - k >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (end - k)) - 1);
      const __m512 xv = _mm512_maskz_loadu_ps(mask, a.x + k);
      for (int j = 0; j < W; ++j) {
        if ((k & 63) == 0) _mm_prefetch(reinterpret_cast<const char*>(row[j] + ahead + k), _MM_HINT_T0);
        const __m512 w = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_maskz_loadu_epi8(mask, row[j] + k)));
        part[j] = _mm512_fmadd_ps(xv, w, part[j]);
      }
    }
    for (int j = 0; j < W; ++j) {
      const float scale =
          blocked ? a.w.scales[static_cast<std::int64_t>(n + static_cast<std::size_t>(j)) * blocks + block] : 1.0f;
      acc[j] = _mm512_fmadd_ps(part[j], _mm512_set1_ps(scale), acc[j]);
    }
  }
  for (int j = 0; j < W; ++j) {
    const std::size_t r = n + static_cast<std::size_t>(j);
    const float rowScale = blocked ? 1.0f : a.w.scales[r];
    const float bias = a.bias != nullptr ? a.bias[r] : 0.0f;
    a.y[static_cast<std::int64_t>(r)] = _mm512_reduce_add_ps(acc[j]) * rowScale + bias;
  }
}

// Sixteen bytes widened to float.
QUINDLE_AVX512_INLINE __m512 widen(const std::int8_t* b) {
  return _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
}

// The usual shapes of the above, rows whole cache lines and a scale per line or per row, without the
// general form's bookkeeping: it runs markedly faster where the weights are in cache and the widening
// sets the pace.
template <int W, bool kLineScales>
QUINDLE_AVX512 void streamGroupS8Lines(const LinearArgs& a, std::size_t n) {
  const int K = a.w.cols, lines = K / 64;
  const auto* data = static_cast<const std::int8_t*>(a.w.data);
  const std::int8_t* row[W];
  const float* scales[W];
  for (int j = 0; j < W; ++j) {
    row[j] = data + static_cast<std::int64_t>(n + static_cast<std::size_t>(j)) * a.w.stride;
    scales[j] = a.w.scales + static_cast<std::int64_t>(n + static_cast<std::size_t>(j)) * (kLineScales ? lines : 1);
  }
  const std::int64_t ahead = W * a.w.stride;
  __m512 acc[W];
  for (int j = 0; j < W; ++j) acc[j] = _mm512_setzero_ps();
  for (int line = 0; line < lines; ++line) {
    const int k = line * 64;
    const __m512 x0 = _mm512_loadu_ps(a.x + k), x1 = _mm512_loadu_ps(a.x + k + 16);
    const __m512 x2 = _mm512_loadu_ps(a.x + k + 32), x3 = _mm512_loadu_ps(a.x + k + 48);
    for (int j = 0; j < W; ++j) {
      const std::int8_t* r = row[j] + k;
      _mm_prefetch(reinterpret_cast<const char*>(r + ahead), _MM_HINT_T0);
      __m512 p = _mm512_mul_ps(x0, widen(r));
      p = _mm512_fmadd_ps(x1, widen(r + 16), p);
      p = _mm512_fmadd_ps(x2, widen(r + 32), p);
      p = _mm512_fmadd_ps(x3, widen(r + 48), p);
      if constexpr (kLineScales) {
        acc[j] = _mm512_fmadd_ps(p, _mm512_set1_ps(scales[j][line]), acc[j]);
      } else {
        acc[j] = _mm512_add_ps(p, acc[j]);
      }
    }
  }
  for (int j = 0; j < W; ++j) {
    const std::size_t r = n + static_cast<std::size_t>(j);
    const float bias = a.bias != nullptr ? a.bias[r] : 0.0f;
    a.y[static_cast<std::int64_t>(r)] = _mm512_reduce_add_ps(acc[j]) * (kLineScales ? 1.0f : scales[j][0]) + bias;
  }
}

bool vnniSupported() {
  static const bool yes = __builtin_cpu_supports("avx512vnni");
  return yes;
}

// One row of x rounded to 8 bits, laid out for unsigned-by-signed byte products: the magnitudes, and for
// each line of 64 a mask of the negative values, whose signs go onto the weights instead (a weight and
// its negation are both 8-bit, since the weights never hold -128).
struct RoundedRow {
  std::vector<std::int8_t> values;
  std::vector<std::uint8_t> magnitudes;
  std::vector<__mmask64> negative;
  float scale = 0.0f;
  RoundedFrom from;
};

QUINDLE_VNNI void roundRow(const float* x, int k, RoundedRow& r) {
  const std::size_t K = static_cast<std::size_t>(k), lines = K / 64;
  if (r.values.size() < K) {
    r.values.resize(K);
    r.magnitudes.resize(K);
    r.negative.resize(lines);
  }
  r.scale = quantizeRow(x, r.values.data(), K);
  for (std::size_t line = 0; line < lines; ++line) {
    const __m512i v = _mm512_loadu_si512(r.values.data() + line * 64);
    r.negative[line] = _mm512_movepi8_mask(v);
    _mm512_storeu_si512(r.magnitudes.data() + line * 64, _mm512_abs_epi8(v));
  }
}

// The bytes of weight rows a one-row 8-bit product asks for ahead of the row being summed, in whole rows
// of at least 4 KB: one row ahead (1280 bytes in large models) kept too few lines in flight. A vocabulary
// product from memory took 1.33-1.46 times a plain pass over its bytes one row ahead, 1.16-1.36 times
// 4 KB ahead (2 threads, in turns, three runs on a busy machine).
std::int64_t s8RowsAhead(const WeightMatrix& w) {
  return std::max<std::int64_t>(1, (kAheadBytes + w.cols - 1) / w.cols) * w.stride;
}

// 8-bit row n (whole lines, a scale per line or per row) against a rounded row of x: one multiply-add
// sums four byte products where widening takes two instructions per weight, so the products keep up
// with memory on fewer threads. A row at a time, like the 16-bit rows below: two or four rows side by side
// loaded x once for all of them and ran faster from the cache, but a fifth to a quarter slower from memory
// on two threads. The scales are a stream of their own beside the rows', asked for as far ahead.
template <bool kLineScales>
QUINDLE_VNNI void streamRowS8Rounded(const LinearArgs& a, const RoundedRow& x, std::size_t n, std::int64_t ahead,
                                     std::int64_t scalesAhead) {
  const int lines = a.w.cols / 64;
  const std::int8_t* row = static_cast<const std::int8_t*>(a.w.data) + static_cast<std::int64_t>(n) * a.w.stride;
  const float* scales = a.w.scales + static_cast<std::int64_t>(n) * (kLineScales ? lines : 1);
  _mm_prefetch(reinterpret_cast<const char*>(scales + scalesAhead), _MM_HINT_T0);
  const __m512i zero = _mm512_setzero_si512();
  __m512 acc = _mm512_setzero_ps();
  __m512i sums = zero;
  for (int line = 0; line < lines; ++line) {
    const std::int8_t* r = row + line * 64;
    _mm_prefetch(reinterpret_cast<const char*>(r + ahead), _MM_HINT_T0);
    const __m512i stored = _mm512_loadu_si512(r);
    const __m512i w = _mm512_mask_sub_epi8(stored, x.negative[static_cast<std::size_t>(line)], zero, stored);
    const __m512i xv = _mm512_loadu_si512(x.magnitudes.data() + line * 64);
    if constexpr (kLineScales) {
      acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_dpbusd_epi32(zero, xv, w)), _mm512_set1_ps(scales[line]), acc);
    } else {
      // At most 4 · 127 · 127 per line and lane: an int32 holds the sum of any row this side of 8 million columns.
      sums = _mm512_dpbusd_epi32(sums, xv, w);
    }
  }
  const float sum =
      kLineScales ? _mm512_reduce_add_ps(acc) : static_cast<float>(_mm512_reduce_add_epi32(sums)) * scales[0];
  a.y[static_cast<std::int64_t>(n)] = sum * x.scale + (a.bias != nullptr ? a.bias[n] : 0.0f);
}

template <bool kLineScales>
void streamRoundedRange(const LinearArgs& a, const RoundedRow& x, std::size_t nb, std::size_t ne) {
  const std::int64_t ahead = s8RowsAhead(a.w);
  prefetchStart(static_cast<const std::int8_t*>(a.w.data) + static_cast<std::int64_t>(nb) * a.w.stride,
                std::min<std::int64_t>(ahead, static_cast<std::int64_t>(ne - nb) * a.w.stride));
  const std::int64_t scalesAhead = ahead / a.w.stride * (kLineScales ? a.w.cols / 64 : 1);
  for (std::size_t n = nb; n < ne; ++n) streamRowS8Rounded<kLineScales>(a, x, n, ahead, scalesAhead);
}

// A one-row product of 8-bit weights on a rounded input with integer sums, where the shape allows it.
bool linearRoundedInt(const LinearArgs& a, ThreadPool* pool) {
  if (a.m != 1 || !vnniSupported() || a.w.cols % 64 != 0 || (a.w.scaleBlock != 0 && a.w.scaleBlock != 64)) return false;
  thread_local RoundedRow rounded;
  // The pieces of one product share their input: rounded by the first piece a thread takes.
  if (rounded.from.renew(a)) roundRow(a.x, a.w.cols, rounded);
  // Workers name their own thread's copy by `rounded`: they get this one by pointer.
  const RoundedRow* x = &rounded;
  const bool lineScales = a.w.scaleBlock == 64;
  auto range = [&a, x, lineScales](std::size_t nb, std::size_t ne) {
    lineScales ? streamRoundedRange<true>(a, *x, nb, ne) : streamRoundedRange<false>(a, *x, nb, ne);
  };
  const std::size_t N = static_cast<std::size_t>(a.w.rows);
  if (pool == nullptr || N <= kRowsPerTask) {
    range(0, N);
  } else {
    pool->parallelFor((N + kRowsPerTask - 1) / kRowsPerTask, [&](std::size_t b, std::size_t e, int) {
      range(b * kRowsPerTask, std::min(N, e * kRowsPerTask));
    });
  }
  return true;
}

template <WeightType T, int R>
QUINDLE_AVX512 void streamRows(const LinearArgs& a, int row0, std::size_t nb, std::size_t ne) {
  std::size_t n = nb;
  if constexpr (T == WeightType::s8 && R == 1) {
    if (a.m == 1 && a.w.cols % 64 == 0 && (a.w.scaleBlock == 64 || a.w.scaleBlock == 0)) {
      const bool lineScales = a.w.scaleBlock == 64;
      for (; n + 4 <= ne; n += 4) lineScales ? streamGroupS8Lines<4, true>(a, n) : streamGroupS8Lines<4, false>(a, n);
      for (; n < ne; ++n) lineScales ? streamGroupS8Lines<1, true>(a, n) : streamGroupS8Lines<1, false>(a, n);
      return;
    }
    if (a.m == 1) {
      for (; n + 4 <= ne; n += 4) streamGroupS8<4>(a, n);
      for (; n < ne; ++n) streamGroupS8<1>(a, n);
      return;
    }
  }
  if constexpr (R == 1 && (T == WeightType::f16 || T == WeightType::bf16)) {
    if (a.m == 1) {
      streamRowHalves<T>(a, nb, ne);
      return;
    }
  }
  // One row of x takes the weight rows one after another: the rows follow one another in memory, so
  // that is one sequential stream, which the hardware prefetches best; four rows side by side ran a
  // quarter to a third slower from memory on two threads. Several rows of x share four weight rows at a
  // time instead, so that every weight loaded serves more of them.
  if constexpr (R > 1)
    for (; n + 4 <= ne; n += 4) streamGroup<T, 4, R>(a, row0, n);
  for (; n < ne; ++n) streamGroup<T, 1, R>(a, row0, n);
}

void streamAny(const LinearArgs& a, std::size_t nb, std::size_t ne) {
  streamRowGroupsOfAnyType(a, [&]<WeightType T, int R>(int row0) { streamRows<T, R>(a, row0, nb, ne); });
}

void linear(const LinearArgs& a, ThreadPool* pool) {
  if (roundsInput(a)) {
    if (!linearRoundedInt(a, pool)) linearOnRoundedInput(a, pool, linear);
    return;
  }
  if (a.m > kStreamRows) {
    avx2Kernels().linear(a, pool);
    return;
  }
  const std::size_t N = static_cast<std::size_t>(a.w.rows);
  if (pool == nullptr || N <= kRowsPerTask) {
    streamAny(a, 0, N);
    return;
  }
  pool->parallelFor((N + kRowsPerTask - 1) / kRowsPerTask, [&](std::size_t b, std::size_t e, int) {
    streamAny(a, b * kRowsPerTask, std::min(N, e * kRowsPerTask));
  });
}

// Eight weight rows per pass over y, sixteen columns at a time: y goes through the registers once per
// eight rows, and eight row streams keep the loads busy.
template <WeightType T>
QUINDLE_AVX512 void combineRowsOf(const float* x, const WeightMatrix& w, float* y) {
  constexpr int kRows = 8;
  constexpr std::int64_t bytes = bytesPerWeight(T);
  const int N = w.cols;
  const std::int64_t st = w.stride, s3 = 3 * st;  // two bases and these reach eight rows
  for (int j = 0; j < N; j += 16)
    _mm512_mask_storeu_ps(y + j, N - j >= 16 ? 0xFFFF : (1u << (N - j)) - 1, _mm512_setzero_ps());
  for (int i = 0; i < w.rows; i += kRows) {
    const int rows = std::min(kRows, w.rows - i);
    __m512 xs[kRows];
    for (int r = 0; r < kRows; ++r) xs[r] = _mm512_set1_ps(r < rows ? x[i + r] : 0.0f);
    // Rows of a few thousand bytes end before the hardware prefetch has ramped up: the next eight rows
    // are asked for a line at a time, one pass ahead: twice the speed from memory.
    const int ahead = std::min(kRows, w.rows - i - kRows);
    // The rows at one stride from a single element index, the sums in two chains, whole vectors without a
    // mask, as in the 8-bit form below.
    const std::int64_t first = static_cast<std::int64_t>(i) * st;
    for (int j = 0; j < N; j += 16) {
      const __mmask16 mask = N - j >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (N - j)) - 1);
      const std::int64_t at = first + j, atq = at + 4 * st;
      if ((j * bytes) % 64 == 0)
        for (int r = 0; r < ahead; ++r)
          _mm_prefetch(static_cast<const char*>(w.data) + (at + (kRows + r) * st) * bytes, _MM_HINT_T0);
      __m512 sum0 = _mm512_maskz_loadu_ps(mask, y + j), sum1 = _mm512_setzero_ps();
      if (rows == kRows && N - j >= 16) {
        constexpr __mmask16 all = 0xFFFF;
        sum0 = _mm512_fmadd_ps(xs[0], load16<T>(w.data, at, all), sum0);
        sum1 = _mm512_fmadd_ps(xs[1], load16<T>(w.data, at + st, all), sum1);
        sum0 = _mm512_fmadd_ps(xs[2], load16<T>(w.data, at + 2 * st, all), sum0);
        sum1 = _mm512_fmadd_ps(xs[3], load16<T>(w.data, at + s3, all), sum1);
        sum0 = _mm512_fmadd_ps(xs[4], load16<T>(w.data, atq, all), sum0);
        sum1 = _mm512_fmadd_ps(xs[5], load16<T>(w.data, atq + st, all), sum1);
        sum0 = _mm512_fmadd_ps(xs[6], load16<T>(w.data, atq + 2 * st, all), sum0);
        sum1 = _mm512_fmadd_ps(xs[7], load16<T>(w.data, atq + s3, all), sum1);
      } else {
        for (int r = 0; r < rows; ++r) sum0 = _mm512_fmadd_ps(xs[r], load16<T>(w.data, at + r * st, mask), sum0);
      }
      _mm512_mask_storeu_ps(y + j, mask, _mm512_add_ps(sum0, sum1));
    }
  }
}

// The 8-bit form of the above, a block of columns that share a scale at a time: each row's factor takes
// the row's scale once per block, the bytes widened as they come, in two chains of sums. Blocks go by a
// running count, not by dividing the column: a division per sixteen columns held the cross-attention keys
// (64-frame blocks) to a fraction of the memory's speed.
QUINDLE_AVX512 void combineRowsS8(const float* x, const WeightMatrix& w, float* y) {
  constexpr int kRows = 8;
  const int N = w.cols, step = w.scaleBlock > 0 ? w.scaleBlock : N;
  const auto* data = static_cast<const std::int8_t*>(w.data);
  const std::int64_t blocks = w.scaleBlocks();
  for (int j = 0; j < N; j += 16)
    _mm512_mask_storeu_ps(y + j, N - j >= 16 ? 0xFFFF : (1u << (N - j)) - 1, _mm512_setzero_ps());
  for (int i = 0; i < w.rows; i += kRows) {
    const int rows = std::min(kRows, w.rows - i);
    const int ahead = std::min(kRows, w.rows - i - kRows);
    // The rows at one stride from a single pointer: an array of row pointers went into vector registers,
    // and taking each address out of them again cost more than the product.
    const std::int8_t* first = data + static_cast<std::int64_t>(i) * w.stride;
    const std::int64_t st = w.stride, s3 = 3 * st;  // two bases and these reach eight rows
    std::int64_t block = 0;
    for (int kb = 0; kb < N; kb += step, ++block) {
      __m512 xs[kRows];
      for (int r = 0; r < kRows; ++r)
        xs[r] = _mm512_set1_ps(r < rows ? x[i + r] * w.scales[(i + r) * blocks + block] : 0.0f);
      const int end = std::min(N, kb + step);
      for (int j = kb; j < end; j += 16) {
        const __mmask16 mask =
            end - j >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (end - j)) - 1);
        const std::int8_t* p = first + j;
        const std::int8_t* q = p + 4 * st;
        // The next pass's rows, a line at a time, one pass ahead.
        if (j % 64 == 0)
          for (int r = 0; r < ahead; ++r)
            _mm_prefetch(reinterpret_cast<const char*>(p + (kRows + r) * st), _MM_HINT_T0);
        __m512 sum0 = _mm512_maskz_loadu_ps(mask, y + j), sum1 = _mm512_setzero_ps();
        if (rows == kRows && end - j >= 16) {
          // Whole vectors without a mask: masked byte loads ran at a fraction of plain ones.
          sum0 = _mm512_fmadd_ps(xs[0], widen(p), sum0);
          sum1 = _mm512_fmadd_ps(xs[1], widen(p + st), sum1);
          sum0 = _mm512_fmadd_ps(xs[2], widen(p + 2 * st), sum0);
          sum1 = _mm512_fmadd_ps(xs[3], widen(p + s3), sum1);
          sum0 = _mm512_fmadd_ps(xs[4], widen(q), sum0);
          sum1 = _mm512_fmadd_ps(xs[5], widen(q + st), sum1);
          sum0 = _mm512_fmadd_ps(xs[6], widen(q + 2 * st), sum0);
          sum1 = _mm512_fmadd_ps(xs[7], widen(q + s3), sum1);
        } else if (rows == kRows) {
          sum0 = _mm512_fmadd_ps(xs[0], load16<WeightType::s8>(p, 0, mask), sum0);
          sum1 = _mm512_fmadd_ps(xs[1], load16<WeightType::s8>(p + st, 0, mask), sum1);
          sum0 = _mm512_fmadd_ps(xs[2], load16<WeightType::s8>(p + 2 * st, 0, mask), sum0);
          sum1 = _mm512_fmadd_ps(xs[3], load16<WeightType::s8>(p + s3, 0, mask), sum1);
          sum0 = _mm512_fmadd_ps(xs[4], load16<WeightType::s8>(q, 0, mask), sum0);
          sum1 = _mm512_fmadd_ps(xs[5], load16<WeightType::s8>(q + st, 0, mask), sum1);
          sum0 = _mm512_fmadd_ps(xs[6], load16<WeightType::s8>(q + 2 * st, 0, mask), sum0);
          sum1 = _mm512_fmadd_ps(xs[7], load16<WeightType::s8>(q + s3, 0, mask), sum1);
        } else {
          for (int r = 0; r < rows; ++r)
            sum0 = _mm512_fmadd_ps(xs[r], load16<WeightType::s8>(p + r * st, 0, mask), sum0);
        }
        _mm512_mask_storeu_ps(y + j, mask, _mm512_add_ps(sum0, sum1));
      }
    }
  }
}

void combineRows(const float* x, const WeightMatrix& w, float* y) {
  forWeightType(w.type, [&]<WeightType T>() {
    if constexpr (T == WeightType::s8) {
      combineRowsS8(x, w, y);
    } else {
      combineRowsOf<T>(x, w, y);
    }
  });
}

void gemm(const GemmArgs& g) { avx2Kernels().gemm(g); }
void halfToFloat(const std::uint16_t* src, float* dst, std::size_t n) { avx2Kernels().halfToFloat(src, dst, n); }
void floatToHalf(const float* src, std::uint16_t* dst, std::size_t n) { avx2Kernels().floatToHalf(src, dst, n); }

constexpr KernelSet kSet{"avx512+openblas", supported, linear, gemm, halfToFloat, floatToHalf, combineRows};

}  // namespace

const KernelSet& avx512Kernels() { return kSet; }

}  // namespace quindle::platform::ml::kernels::x86

#pragma GCC diagnostic pop
