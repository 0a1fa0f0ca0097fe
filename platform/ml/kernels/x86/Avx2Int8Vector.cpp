#include "platform/ml/kernels/x86/Avx2Int8Vector.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>

#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/x86/Avx2Reduce.h"

// Compiled for the instructions each function uses, function by function, so nothing can leak into code
// for older processors: the VNNI form has its own attribute, never the AVX2 form's.
#define QUINDLE_AVX2 __attribute__((target("avx2,fma")))
#define QUINDLE_AVX2_VNNI __attribute__((target("avx2,fma,avxvnni")))

namespace quindle::platform::ml::kernels::x86 {

namespace {

// Weight rows a task of the pool takes: enough to keep the row streams long, few enough to balance.
constexpr std::size_t kRowsPerTask = 16;
// How far ahead of the line being summed its stream is asked for. Rows of one or a few thousand bytes
// end before the hardware prefetcher has ramped up on the next; one row ahead left a two-thread step a
// third short of the memory's speed, about 4 KB ahead keeps enough lines in flight.
constexpr std::int64_t kAheadBytes = 4096;

std::int64_t rowsAhead(const WeightMatrix& w) {
  return std::max<std::int64_t>(1, (kAheadBytes + w.cols - 1) / w.cols) * w.stride;
}

// The first `bytes` bytes of a run of rows from `first` on, asked for at once: a piece of a product starts
// with its stream ahead already, not a memory latency per line until the prefetches catch up.
inline void prefetchStart(const void* first, std::int64_t bytes) {
  for (std::int64_t b = 0; b < bytes; b += 64) _mm_prefetch(static_cast<const char*>(first) + b, _MM_HINT_T0);
}

// The byte products of 32 magnitudes and 32 signed weights, summed four to a 32-bit lane, added to acc.
QUINDLE_AVX2 inline __m256i pairSums(__m256i acc, __m256i magnitudes, __m256i weights) {
  const __m256i pairs = _mm256_maddubs_epi16(magnitudes, weights);  // ≤ 32258 per pair: never saturates
  return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

QUINDLE_AVX2_VNNI inline __m256i vnniSums(__m256i acc, __m256i magnitudes, __m256i weights) {
  return _mm256_dpbusd_avx_epi32(acc, magnitudes, weights);
}

// One line of 64 weights against the row's line: acc plus the line's byte products, four to a lane.
#define QUINDLE_LINE_SUMS(NAME, TARGET, SUMS)                                                                       \
  TARGET inline __m256i NAME(__m256i acc, const std::int8_t* r, const __m256i* values, const __m256i* magnitudes) { \
    const __m256i w0 =                                                                                              \
        _mm256_sign_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)), _mm256_loadu_si256(values));      \
    const __m256i w1 = _mm256_sign_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 32)),               \
                                        _mm256_loadu_si256(values + 1));                                            \
    return SUMS(SUMS(acc, _mm256_loadu_si256(magnitudes), w0), _mm256_loadu_si256(magnitudes + 1), w1);             \
  }

QUINDLE_LINE_SUMS(lineMaddubs, QUINDLE_AVX2, pairSums)
QUINDLE_LINE_SUMS(lineVnni, QUINDLE_AVX2_VNNI, vnniSums)
#undef QUINDLE_LINE_SUMS

// One weight row at a time, its lines in order: the rows follow one another in memory, one sequential
// stream. Its scales are a second stream, asked for as far ahead: left to the hardware, a product from
// memory ran a tenth to a fifth slower. Two accumulators take alternate lines, so no line waits on the one
// before. A row's integer
// sums stay below 2³¹ up to 16 000 lines (a line adds at most 64 · 127 · 127 per row).
#define QUINDLE_VECTOR_PRODUCTS(NAME, TARGET, LINE)                                                                  \
  template <bool kLineScales>                                                                                        \
  TARGET void NAME(const RoundedVector& x, const WeightMatrix& w, const float* bias, float* y, std::size_t nb,       \
                   std::size_t ne) {                                                                                 \
    const int lines = w.cols / 64;                                                                                   \
    const std::int64_t ahead = rowsAhead(w);                                                                         \
    const std::int64_t scalesAhead = ahead / w.stride * (kLineScales ? lines : 1);                                   \
    const auto* values = reinterpret_cast<const __m256i*>(x.values.data());                                          \
    const auto* magnitudes = reinterpret_cast<const __m256i*>(x.magnitudes.data());                                  \
    const __m256i zero = _mm256_setzero_si256();                                                                     \
    prefetchStart(static_cast<const std::int8_t*>(w.data) + static_cast<std::int64_t>(nb) * w.stride,                \
                  std::min<std::int64_t>(ahead, static_cast<std::int64_t>(ne - nb) * w.stride));                     \
    for (std::size_t n = nb; n < ne; ++n) {                                                                          \
      const std::int8_t* row = static_cast<const std::int8_t*>(w.data) + static_cast<std::int64_t>(n) * w.stride;    \
      const float* scales = w.scales + static_cast<std::int64_t>(n) * (kLineScales ? lines : 1);                     \
      _mm_prefetch(reinterpret_cast<const char*>(scales + scalesAhead), _MM_HINT_T0);                                \
      __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();                                                 \
      __m256i sums0 = zero, sums1 = zero;                                                                            \
      int line = 0;                                                                                                  \
      for (; line + 2 <= lines; line += 2) {                                                                         \
        const std::int8_t* r = row + line * 64;                                                                      \
        _mm_prefetch(reinterpret_cast<const char*>(r + ahead), _MM_HINT_T0);                                         \
        _mm_prefetch(reinterpret_cast<const char*>(r + ahead + 64), _MM_HINT_T0);                                    \
        if constexpr (kLineScales) {                                                                                 \
          const __m256i s0 = LINE(zero, r, values + 2 * line, magnitudes + 2 * line);                                \
          const __m256i s1 = LINE(zero, r + 64, values + 2 * line + 2, magnitudes + 2 * line + 2);                   \
          acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s0), _mm256_set1_ps(scales[line]), acc0);                        \
          acc1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s1), _mm256_set1_ps(scales[line + 1]), acc1);                    \
        } else {                                                                                                     \
          sums0 = LINE(sums0, r, values + 2 * line, magnitudes + 2 * line);                                          \
          sums1 = LINE(sums1, r + 64, values + 2 * line + 2, magnitudes + 2 * line + 2);                             \
        }                                                                                                            \
      }                                                                                                              \
      if (line < lines) {                                                                                            \
        const std::int8_t* r = row + line * 64;                                                                      \
        if constexpr (kLineScales) {                                                                                 \
          const __m256i s0 = LINE(zero, r, values + 2 * line, magnitudes + 2 * line);                                \
          acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s0), _mm256_set1_ps(scales[line]), acc0);                        \
        } else {                                                                                                     \
          sums0 = LINE(sums0, r, values + 2 * line, magnitudes + 2 * line);                                          \
        }                                                                                                            \
      }                                                                                                              \
      const float sum = kLineScales ? horizontalSum(_mm256_add_ps(acc0, acc1))                                       \
                                    : static_cast<float>(horizontalSum(_mm256_add_epi32(sums0, sums1))) * scales[0]; \
      y[n - nb] = sum * x.scale + (bias != nullptr ? bias[n] : 0.0f);                                                \
    }                                                                                                                \
  }

QUINDLE_VECTOR_PRODUCTS(rowsMaddubs, QUINDLE_AVX2, lineMaddubs)
QUINDLE_VECTOR_PRODUCTS(rowsVnni, QUINDLE_AVX2_VNNI, lineVnni)
#undef QUINDLE_VECTOR_PRODUCTS

QUINDLE_AVX2 void magnitudesOf(const std::int8_t* q, std::uint8_t* m, std::size_t k) {
  std::size_t i = 0;
  for (; i + 32 <= k; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(m + i),
                        _mm256_abs_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i))));
  for (; i < k; ++i) m[i] = static_cast<std::uint8_t>(q[i] < 0 ? -q[i] : q[i]);
}

// AVX-VNNI is read from CPUID itself (leaf 7, subleaf 1): not every compiler's feature check knows its
// name. It works on the AVX registers, whose saving by the system the AVX2 check has already confirmed.
bool avxVnniInProcessor() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & bit_AVXVNNI) != 0;
}

}  // namespace

bool avx2Int8Supported() {
  static const bool yes = isaAllowed(IsaLevel::avx2) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}

bool avxVnniSupported() {
  static const bool yes = avx2Int8Supported() && isaAllowed(IsaLevel::avx2Vnni) && avxVnniInProcessor();
  return yes;
}

BytePairs bestBytePairs() { return avxVnniSupported() ? BytePairs::vnni : BytePairs::maddubs; }

void roundVector(const float* x, std::size_t k, RoundedVector& r) {
  if (r.values.size() < k) {
    r.values.resize(k);
    r.magnitudes.resize(k);
  }
  r.scale = quantizeRow(x, r.values.data(), k);
  magnitudesOf(r.values.data(), r.magnitudes.data(), k);
}

bool vectorProductsTake(const WeightMatrix& w) {
  return w.type == WeightType::s8 && w.cols > 0 && w.cols % 64 == 0 && (w.scaleBlock == 0 || w.scaleBlock == 64);
}

void vectorProducts(const RoundedVector& x, const WeightMatrix& w, const float* bias, float* y, std::size_t nb,
                    std::size_t ne, BytePairs kind) {
  const bool lineScales = w.scaleBlock == 64;
  if (kind == BytePairs::vnni) {
    lineScales ? rowsVnni<true>(x, w, bias, y, nb, ne) : rowsVnni<false>(x, w, bias, y, nb, ne);
  } else {
    lineScales ? rowsMaddubs<true>(x, w, bias, y, nb, ne) : rowsMaddubs<false>(x, w, bias, y, nb, ne);
  }
}

bool linearRoundedVector(const LinearArgs& a, ThreadPool* pool) {
  if (a.m != 1 || !vectorProductsTake(a.w) || !avx2Int8Supported()) return false;
  // The pieces of one product share their input: rounded by the first piece a thread takes.
  thread_local RoundedVector rounded;
  thread_local RoundedFrom from;
  if (from.renew(a)) roundVector(a.x, static_cast<std::size_t>(a.w.cols), rounded);
  // Workers would name their own thread's copy by `rounded`: they get this one by pointer.
  const RoundedVector* x = &rounded;
  const BytePairs kind = bestBytePairs();
  auto range = [&a, x, kind](std::size_t nb, std::size_t ne) {
    vectorProducts(*x, a.w, a.bias, a.y + static_cast<std::int64_t>(nb), nb, ne, kind);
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

}  // namespace quindle::platform::ml::kernels::x86
