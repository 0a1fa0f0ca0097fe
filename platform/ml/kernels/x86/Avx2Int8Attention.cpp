#include "platform/ml/kernels/x86/Avx2Int8Attention.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/x86/Avx2Reduce.h"
#include "platform/ml/kernels/x86/Avx2Rows.h"

// Each function is compiled for the instructions it uses: the VNNI form has its own attribute, so nothing
// of it can leak into the form for processors without it.
#define QUINDLE_AVX2 __attribute__((target("avx2,fma")))
#define QUINDLE_AVX2_VNNI __attribute__((target("avx2,fma,avxvnni")))
#define QUINDLE_INLINE __attribute__((always_inline)) inline

namespace quindle::platform::ml::kernels::x86 {

namespace {

constexpr int kBlock = kAttentionKeyBlock;
static_assert(kBlock == 16 && int8AttentionChunk(BytePairs::vnni) % kBlock == 0);
static_assert(int8AttentionChunk(BytePairs::maddubs) % kBlock == 0);

// Four bytes at `at` in every lane.
QUINDLE_AVX2 QUINDLE_INLINE __m256i quadEverywhere(const void* at) {
  std::int32_t v;
  std::memcpy(&v, at, sizeof v);
  return _mm256_set1_epi32(v);
}

// acc + the byte products of unsigned x and signed y, four to a lane. In assembly: GCC's allocation of the
// intrinsic copied every accumulator in and out of another register at each step and spilled one.
QUINDLE_AVX2_VNNI QUINDLE_INLINE __m256i addVnni(__m256i acc, __m256i x, __m256i y) {
  asm("%{vex%} vpdpbusd %2, %1, %0" : "+x"(acc) : "x"(x), "xm"(y));
  return acc;
}
// The same where x keeps to 7 bits, so a 16-bit pair of products cannot saturate.
QUINDLE_AVX2 QUINDLE_INLINE __m256i addMaddubs(__m256i acc, __m256i x, __m256i y) {
  return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(x, y), _mm256_set1_epi16(1)));
}

// acc + the products of signed 16-bit x and y, two to a lane.
QUINDLE_AVX2_VNNI QUINDLE_INLINE __m256i addWordsVnni(__m256i acc, __m256i x, __m256i y) {
  asm("%{vex%} vpdpwssd %2, %1, %0" : "+x"(acc) : "x"(x), "xm"(y));
  return acc;
}
QUINDLE_AVX2 QUINDLE_INLINE __m256i addWords(__m256i acc, __m256i x, __m256i y) {
  return _mm256_add_epi32(acc, _mm256_madd_epi16(x, y));
}

// The state of R query rows across the chunks: running outputs, maxima and sums.
template <int R>
struct Rows {
  alignas(32) float o[R][kInt8AttentionMaxWidth];
  alignas(32) std::int32_t s[R][kInt8AttentionMaxChunk];
  alignas(32) std::int16_t p[R][kInt8AttentionMaxChunk];
  std::int32_t max[R];
  float sum[R], shrink[R];
};

// One row's block of integer sums (two registers, sixteen keys) into scores: the sums less the keys'
// offsets, in steps of the query's scale.
QUINDLE_AVX2 QUINDLE_INLINE void blockScores(__m256i acc0, __m256i acc1, __m256i offsets0, __m256i offsets1,
                                             std::int32_t* s) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(s), _mm256_sub_epi32(acc0, offsets0));
  _mm256_store_si256(reinterpret_cast<__m256i*>(s + 8), _mm256_sub_epi32(acc1, offsets1));
}

// 2^y · 32767 for y = (scores − max) · toPower ≤ 0, rounded: y = n + f with n an integer and |f| ≤ 1/2,
// 2^f · 32767 from a degree-4 polynomial (relative error 2.6e-6, a tenth of the rounding's step, so that
// y = 0 still rounds to 32767 and no more), then 2^n added to its exponent. y is held above -127 first,
// where the result rounds to 0 anyway, so that the exponent stays a normal one.
QUINDLE_AVX2 QUINDLE_INLINE __m256i probabilities(__m256i scores, __m256i max, __m256 toPower) {
  const __m256 round = _mm256_set1_ps(12582912.0f);  // 1.5 · 2^23: adding it leaves y's nearest integer in the low bits
  const __m256 y =
      _mm256_max_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(scores, max)), toPower), _mm256_set1_ps(-127.0f));
  const __m256 t = _mm256_add_ps(y, round);
  const __m256 f = _mm256_sub_ps(y, _mm256_sub_ps(t, round));
  __m256 p = _mm256_set1_ps(0.009570101908081146f * kInt8AttentionProbabilityLevels);
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.055917860319303916f * kInt8AttentionProbabilityLevels));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.24024744827944053f * kInt8AttentionProbabilityLevels));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.6931218147367708f * kInt8AttentionProbabilityLevels));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.9999992614457144f * kInt8AttentionProbabilityLevels));
  const __m256i scaled = _mm256_add_epi32(_mm256_castps_si256(p), _mm256_slli_epi32(_mm256_castps_si256(t), 23));
  return _mm256_cvtps_epi32(_mm256_castsi256_ps(scaled));
}

// The running softmax over a chunk's scores (keys [0, n) of `blocks` · 16): each row's new maximum, the
// shrink of what was summed under the old one, the probabilities rounded to 16-bit steps. `qs` holds the
// rows' query scales.
template <int R>
QUINDLE_AVX2 QUINDLE_INLINE void chunkProbabilities(Rows<R>& rows, const float* qs, int n, int blocks) {
  for (int r = 0; r < R; ++r) {
    // The padding past the last frame weighs nothing.
    for (int j = n; j < blocks * kBlock; ++j) rows.s[r][j] = kInt8AttentionNoScore;
    __m256i m = _mm256_set1_epi32(kInt8AttentionNoScore);
    for (int j = 0; j < blocks * kBlock; j += 8)
      m = _mm256_max_epi32(m, _mm256_load_si256(reinterpret_cast<const __m256i*>(rows.s[r] + j)));
    const std::int32_t next = std::max(rows.max[r], horizontalMax(m));
    const float toPower = qs[r] * kInt8AttentionLog2e;
    rows.shrink[r] =
        rows.max[r] == next ? 1.0f : std::exp2((static_cast<float>(rows.max[r]) - static_cast<float>(next)) * toPower);
    rows.max[r] = next;
    const __m256i nextv = _mm256_set1_epi32(next);
    const __m256 power = _mm256_set1_ps(toPower);
    __m256i total = _mm256_setzero_si256();
    for (int j = 0; j < blocks * kBlock; j += kBlock) {
      const __m256i p0 =
          probabilities(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows.s[r] + j)), nextv, power);
      const __m256i p1 =
          probabilities(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows.s[r] + j + 8)), nextv, power);
      total = _mm256_add_epi32(total, _mm256_add_epi32(p0, p1));
      // Sixteen 32-bit values to sixteen 16-bit ones in order: the pack works within 128-bit halves.
      const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(p0, p1), 0xD8);
      _mm256_store_si256(reinterpret_cast<__m256i*>(rows.p[r] + j), words);
    }
    rows.sum[r] = rows.sum[r] * rows.shrink[r] + static_cast<float>(horizontalSum(total));
  }
}

// One row's sixteen columns of integer sums into its running outputs: o · shrink + sum · value scale.
QUINDLE_AVX2 QUINDLE_INLINE void foldValues(__m256i acc0, __m256i acc1, __m256 vs0, __m256 vs1, float shrinkBy,
                                            float* o) {
  const __m256 shrink = _mm256_set1_ps(shrinkBy);
  _mm256_store_ps(o, _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc0), vs0, _mm256_mul_ps(_mm256_load_ps(o), shrink)));
  _mm256_store_ps(o + 8, _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc1), vs1, _mm256_mul_ps(_mm256_load_ps(o + 8), shrink)));
}

template <int R>
QUINDLE_AVX2 QUINDLE_INLINE void startRows(Rows<R>& rows, int width) {
  for (int r = 0; r < R; ++r) {
    rows.max[r] = std::numeric_limits<std::int32_t>::min();
    rows.sum[r] = 0.0f;
    for (int c = 0; c < width; c += 8) _mm256_store_ps(rows.o[r] + c, _mm256_setzero_ps());
  }
}

template <int R>
QUINDLE_AVX2 QUINDLE_INLINE void finishRows(const Rows<R>& rows, int width, float* out, std::size_t outStride) {
  for (int r = 0; r < R; ++r) {
    const __m256 inv = _mm256_set1_ps(1.0f / rows.sum[r]);
    float* to = out + static_cast<std::size_t>(r) * outStride;
    for (int c = 0; c < width; c += 8) _mm256_storeu_ps(to + c, _mm256_mul_ps(_mm256_load_ps(rows.o[r] + c), inv));
  }
}

// R query rows from `row` over every key, in one form: ADD sums byte products into a lane, ADD_WORDS
// 16-bit products. The loops over
// rows are unrolled so that the accumulators stay in registers.
#define QUINDLE_INT8_ATTENTION_GROUP(NAME, TARGET, ADD, ADD_WORDS, FORM)                                              \
  template <int R>                                                                                                    \
  TARGET void NAME(const AttentionLayout& layout, const Int8AttentionHead& h, int row, float* out,                    \
                   std::size_t outStride) {                                                                           \
    const int frames = layout.frames, width = layout.width, quads = width / 4;                                        \
    Rows<R> rows;                                                                                                     \
    startRows<R>(rows, width);                                                                                        \
    const std::uint8_t* q[R];                                                                                         \
    _Pragma("GCC unroll 6") for (int r = 0; r < R; ++r) q[r] =                                                        \
        h.queries + static_cast<std::size_t>(row + r) * static_cast<std::size_t>(width);                              \
    const float* qs = h.queryScales + row;                                                                            \
    constexpr int chunk = int8AttentionChunk(FORM);                                                                   \
    for (int t0 = 0; t0 < frames; t0 += chunk) {                                                                      \
      const int n = std::min(chunk, frames - t0), blocks = (n + kBlock - 1) / kBlock;                                 \
      for (int b = 0; b < blocks; ++b) {                                                                              \
        const int t = t0 + b * kBlock;                                                                                \
        const std::int8_t* keys =                                                                                     \
            h.keys + static_cast<std::size_t>(t / kBlock) * static_cast<std::size_t>(width) * kBlock;                 \
        __m256i acc[R][2];                                                                                            \
        _Pragma("GCC unroll 6") for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_si256();           \
        for (int p = 0; p < quads; ++p) {                                                                             \
          const __m256i k0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + p * kBlock * 4));             \
          const __m256i k1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + p * kBlock * 4 + 32));        \
          _Pragma("GCC unroll 6") for (int r = 0; r < R; ++r) {                                                       \
            const __m256i x = quadEverywhere(q[r] + 4 * p);                                                           \
            acc[r][0] = ADD(acc[r][0], x, k0);                                                                        \
            acc[r][1] = ADD(acc[r][1], x, k1);                                                                        \
          }                                                                                                           \
        }                                                                                                             \
        const __m256i offsets0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.keyOffsets + t));              \
        const __m256i offsets1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.keyOffsets + t + 8));          \
        _Pragma("GCC unroll 6") for (int r = 0; r < R; ++r)                                                           \
            blockScores(acc[r][0], acc[r][1], offsets0, offsets1, rows.s[r] + b * kBlock);                            \
      }                                                                                                               \
      chunkProbabilities<R>(rows, qs, n, blocks);                                                                     \
      const std::int16_t* values = h.values + static_cast<std::size_t>(t0 / 2) * static_cast<std::size_t>(width) * 2; \
      for (int c0 = 0; c0 < width; c0 += 16) {                                                                        \
        __m256i acc[R][2];                                                                                            \
        _Pragma("GCC unroll 6") for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_si256();           \
        const std::int16_t* v = values + c0 * 2;                                                                      \
        for (int j = 0; j < blocks * kBlock; j += 2, v += width * 2) {                                                \
          const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));                                 \
          const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16));                            \
          _Pragma("GCC unroll 6") for (int r = 0; r < R; ++r) {                                                       \
            const __m256i x = quadEverywhere(rows.p[r] + j);                                                          \
            acc[r][0] = ADD_WORDS(acc[r][0], x, v0);                                                                  \
            acc[r][1] = ADD_WORDS(acc[r][1], x, v1);                                                                  \
          }                                                                                                           \
        }                                                                                                             \
        const __m256 vs0 = _mm256_loadu_ps(h.valueScales + c0), vs1 = _mm256_loadu_ps(h.valueScales + c0 + 8);        \
        _Pragma("GCC unroll 6") for (int r = 0; r < R; ++r)                                                           \
            foldValues(acc[r][0], acc[r][1], vs0, vs1, rows.shrink[r], rows.o[r] + c0);                               \
      }                                                                                                               \
    }                                                                                                                 \
    finishRows<R>(rows, width, out, outStride);                                                                       \
  }

QUINDLE_INT8_ATTENTION_GROUP(groupVnni, QUINDLE_AVX2_VNNI, addVnni, addWordsVnni, BytePairs::vnni)
QUINDLE_INT8_ATTENTION_GROUP(groupMaddubs, QUINDLE_AVX2, addMaddubs, addWords, BytePairs::maddubs)
#undef QUINDLE_INT8_ATTENTION_GROUP

using Group = void (*)(const AttentionLayout&, const Int8AttentionHead&, int, float*, std::size_t);

// Groups of G rows (the most the form keeps in registers), the last rows in one group of their own size.
template <int G>
void attendRows(const Group (&groups)[G + 1], const AttentionLayout& layout, const Int8AttentionHead& head, int row0,
                int rows, float* out, std::size_t outStride) {
  int r = 0;
  for (; r + G <= rows; r += G)
    groups[G](layout, head, row0 + r, out + static_cast<std::size_t>(r) * outStride, outStride);
  if (const int left = rows - r; left > 0)
    groups[left](layout, head, row0 + r, out + static_cast<std::size_t>(r) * outStride, outStride);
}

// The step that maps the largest magnitude of the row to `levels`, and its inverse; (0, 0) for a row of
// zeros or one that cannot be scaled. As the plain twin takes it.
QUINDLE_AVX2 std::pair<float, float> stepOf(const float* x, int n, int levels) {
  const float step = peakAvx2(x, static_cast<std::size_t>(n)) / static_cast<float>(levels);
  if (!(step > 0.0f) || !std::isfinite(step)) return {0.0f, 0.0f};
  return {step, 1.0f / step};
}

// Frames ahead whose rows the packing asks for.
constexpr int kPackAhead = 2;

// to[c] = x[c] · by[c] for c < n (a multiple of 8).
QUINDLE_AVX2 QUINDLE_INLINE void scaleRow(const float* x, const float* by, int n, float* to) {
  for (int c = 0; c < n; c += 8)
    _mm256_store_ps(to + c, _mm256_mul_ps(_mm256_loadu_ps(x + c), _mm256_loadu_ps(by + c)));
}

// 1 / s[c] where s[c] > 0, else 0, for c < n (a multiple of 8).
QUINDLE_AVX2 QUINDLE_INLINE void inverseOf(const float* s, int n, float* to) {
  for (int c = 0; c < n; c += 8) {
    const __m256 v = _mm256_loadu_ps(s + c);
    const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
    _mm256_store_ps(to + c, _mm256_and_ps(positive, _mm256_div_ps(_mm256_set1_ps(1.0f), v)));
  }
}

}  // namespace

QUINDLE_AVX2 void packInt8AttentionRowsAvx2(const AttentionLayout& layout, int queryLevels, int queryOffset,
                                            const float* q, const float* k, const float* v, std::size_t stride,
                                            float scale, int t0, int t1, const Int8AttentionHead& head) {
  const int W = layout.width;
  const std::size_t w = static_cast<std::size_t>(W);
  alignas(32) float scaled[kInt8AttentionMaxWidth], keyInverse[kInt8AttentionMaxWidth],
      valueInverse[kInt8AttentionMaxWidth];
  alignas(32) std::int8_t bytes[kInt8AttentionMaxWidth];
  inverseOf(head.keyColumnScales, W, keyInverse);
  inverseOf(head.valueScales, W, valueInverse);
  const __m128i offset = _mm_set1_epi8(static_cast<char>(queryOffset));
  const int end = t1 == layout.frames ? layout.paddedFrames() : t1;
  for (int t = t0; t < end; ++t) {
    const bool real = t < layout.frames;
    const std::size_t row = static_cast<std::size_t>(t - t0) * stride;
    // The rows lie a whole frame of every head apart, and they come from memory: the next frames' are
    // asked for now, since waiting on them one after another took most of the pass's time.
    if (t + kPackAhead < t1) {
      const std::size_t ahead = row + kPackAhead * stride;
      for (int c = 0; c < W; c += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(q + ahead + c), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(k + ahead + c), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(v + ahead + c), _MM_HINT_T0);
      }
    }
    // The query: its steps carry the softmax's scale, its bytes the offset.
    float queryStep = 0.0f;
    if (real) {
      scaleRow(q + row, head.keyColumnScales, W, scaled);
      const auto [step, inverse] = stepOf(scaled, W, queryLevels);
      queryStep = step;
      quantizeAvx2(scaled, bytes, w, inverse);
    } else {
      std::memset(bytes, 0, sizeof bytes);
    }
    head.queryScales[t] = queryStep * scale;
    std::uint8_t* qRow = head.queries + static_cast<std::size_t>(t) * w;
    for (int c = 0; c < W; c += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qRow + c),
                       _mm_add_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes + c)), offset));
    // The key: four columns at a time into its block's lanes, its sum for the offset.
    if (real) {
      scaleRow(k + row, keyInverse, W, scaled);
      quantizeAvx2(scaled, bytes, w, 1.0f);
    } else {
      std::memset(bytes, 0, sizeof bytes);
    }
    __m256i sum = _mm256_setzero_si256();
    for (int c = 0; c < W; c += 16)
      sum = _mm256_add_epi32(
          sum, _mm256_madd_epi16(_mm256_cvtepi8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes + c))),
                                 _mm256_set1_epi16(1)));
    head.keyOffsets[t] = queryOffset * horizontalSum(sum);
    std::int8_t* keys =
        head.keys +
        (static_cast<std::size_t>(t / kBlock) * (w / 4) * kBlock + static_cast<std::size_t>(t % kBlock)) * 4;
    for (int c = 0; c < W; c += 4) std::memcpy(keys + static_cast<std::size_t>(c) * kBlock, bytes + c, 4);
    // The value: each column in its own steps, two frames to a lane.
    if (real) {
      scaleRow(v + row, valueInverse, W, scaled);
      quantizeAvx2(scaled, bytes, w, 1.0f);
    } else {
      std::memset(bytes, 0, sizeof bytes);
    }
    std::int16_t* values = head.values + static_cast<std::size_t>(t / 2) * w * 2 + static_cast<std::size_t>(t % 2);
    for (std::size_t c = 0; c < w; ++c) values[2 * c] = bytes[c];
  }
}

bool int8AttentionSupported(BytePairs form, int width) {
  const bool shape = width > 0 && width % 16 == 0 && width <= kInt8AttentionMaxWidth;
  return shape && (form == BytePairs::vnni ? avxVnniSupported() : avx2Int8Supported());
}

void attendInt8Avx2(const AttentionLayout& layout, BytePairs form, const Int8AttentionHead& head, int row0, int rows,
                    float* out, std::size_t outStride) {
  // Four rows a group: eight accumulators, two key or value registers and a broadcast (six rows' twelve
  // measured no faster with AVX-VNNI, and without it the pairs and their widening need registers too).
  if (form == BytePairs::vnni) {
    static constexpr Group kGroups[] = {nullptr, groupVnni<1>, groupVnni<2>, groupVnni<3>, groupVnni<4>};
    attendRows<4>(kGroups, layout, head, row0, rows, out, outStride);
  } else {
    static constexpr Group kGroups[] = {nullptr, groupMaddubs<1>, groupMaddubs<2>, groupMaddubs<3>, groupMaddubs<4>};
    attendRows<4>(kGroups, layout, head, row0, rows, out, outStride);
  }
}

}  // namespace quindle::platform::ml::kernels::x86
