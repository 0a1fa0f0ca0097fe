#include "platform/ml/kernels/x86/Avx2Kernels.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/BlasGemm.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/kernels/x86/Avx2Int8Vector.h"
#include "platform/ml/kernels/x86/Avx2Reduce.h"
#include "platform/ml/kernels/x86/Avx2Tail.h"
#include "platform/ml/kernels/x86/WeightTypeDispatch.h"

namespace quindle::platform::ml::kernels::x86 {

namespace {

// Up to this many rows the weight is streamed once from memory for all rows (the products are memory
// bound); above it the work is compute bound and goes to a blocked BLAS product.
constexpr int kStreamRows = 8;
// The widest block of output columns one BLAS product makes: every product packs all of x again, so the
// wider the blocks, the fewer the passes over x.
constexpr int kWidestBlock = 512;

// F16C is read from CPUID itself: not every compiler's feature check knows its name.
bool hasF16c() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

bool supported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && hasF16c(); }

template <WeightType T>
inline __m256 load8(const void* base, std::int64_t index) {
  if constexpr (T == WeightType::f16) {
    return _mm256_cvtph_ps(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const std::uint16_t*>(base) + index)));
  } else if constexpr (T == WeightType::bf16) {
    const __m128i h =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const std::uint16_t*>(base) + index));
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
  } else if constexpr (T == WeightType::s8) {
    // Unscaled: the row's scale is applied once to the finished sum.
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(static_cast<const std::int8_t*>(base) + index));
    return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(b));
  } else {
    return _mm256_loadu_ps(static_cast<const float*>(base) + index);
  }
}

// The last `count` (< 8) weights of a row from `index` on, widened, the lanes past them zero (AVX2 has no
// masked loads of 16-bit or 8-bit elements). A row's end goes through the vector path too: a 1500-frame
// cross-attention row ends in four, and taking them the plain way, a call per weight, cost the 8-bit
// form's decoder step about 2 %.
template <WeightType T>
inline __m256 loadTail(const void* base, std::int64_t index, int count) {
  constexpr auto size = static_cast<std::size_t>(bytesPerWeight(T));
  alignas(32) unsigned char bytes[8 * size] = {};
  std::memcpy(bytes, static_cast<const unsigned char*>(base) + index * static_cast<std::int64_t>(size),
              static_cast<std::size_t>(count) * size);
  return load8<T>(bytes, 0);
}

// Per-row scales go on the finished sum; per-block scales on each chunk (blocks are multiples of 16).
template <WeightType T>
inline float rowScale(const WeightMatrix& w, std::size_t row) {
  if constexpr (T == WeightType::s8) {
    return w.scaleBlock > 0 ? 1.0f : w.scales[row];
  } else {
    (void)w;
    (void)row;
    return 1.0f;
  }
}

// How far ahead of the element being summed a one-row product asks for its weight stream: rows of a few
// thousand bytes end before the hardware prefetcher has ramped up on the next, which held a decoder step
// to two thirds of the memory's speed.
constexpr std::int64_t kAheadBytes = 4096;

// One row of x against 16- or 32-bit weight rows [nb, ne), one after another (one sequential stream),
// in four chains of sums so that no load waits on the sum before it.
template <WeightType T>
void streamRow(const LinearArgs& a, std::size_t nb, std::size_t ne) {
  constexpr std::int64_t bytes = T == WeightType::f32 ? 4 : 2;
  const int K = a.w.cols;
  const float* x = a.x;
  const auto* data = static_cast<const char*>(a.w.data);
  const std::int64_t ahead =
      std::max<std::int64_t>(1, (kAheadBytes + K * bytes - 1) / (K * bytes)) * a.w.stride * bytes;
  // The piece's first bytes asked for at once: it starts with its stream ahead already.
  const std::int64_t first = std::min<std::int64_t>(ahead, static_cast<std::int64_t>(ne - nb) * a.w.stride * bytes);
  for (std::int64_t b = 0; b < first; b += 64)
    _mm_prefetch(data + static_cast<std::int64_t>(nb) * a.w.stride * bytes + b, _MM_HINT_T0);
  for (std::size_t n = nb; n < ne; ++n) {
    const std::int64_t base = static_cast<std::int64_t>(n) * a.w.stride;
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps(), acc2 = _mm256_setzero_ps(),
           acc3 = _mm256_setzero_ps();
    int k = 0;
    for (; k + 32 <= K; k += 32) {
      const char* at = data + (base + k) * bytes + ahead;
      _mm_prefetch(at, _MM_HINT_T0);
      if constexpr (bytes == 4) {
        _mm_prefetch(at + 64, _MM_HINT_T0);
      }
      acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), load8<T>(a.w.data, base + k), acc0);
      acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k + 8), load8<T>(a.w.data, base + k + 8), acc1);
      acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k + 16), load8<T>(a.w.data, base + k + 16), acc2);
      acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k + 24), load8<T>(a.w.data, base + k + 24), acc3);
    }
    for (; k + 8 <= K; k += 8) acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), load8<T>(a.w.data, base + k), acc0);
    if (k < K) {
      const __m256 tail = _mm256_maskload_ps(x + k, tailMask(static_cast<std::size_t>(K - k)));
      acc1 = _mm256_fmadd_ps(tail, loadTail<T>(a.w.data, base + k, K - k), acc1);
    }
    const float sum = horizontalSum(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)));
    a.y[static_cast<std::int64_t>(n)] = sum + (a.bias ? a.bias[n] : 0.0f);
  }
}

// Rows [row0, row0 + R) of x against weight rows [nb, ne).
template <WeightType T, int R>
void streamRows(const LinearArgs& a, int row0, std::size_t nb, std::size_t ne) {
  if constexpr (R == 1 && T != WeightType::s8) {
    if (a.m == 1) {
      streamRow<T>(a, nb, ne);
      return;
    }
  }
  const int K = a.w.cols;
  const float* x[R];
  for (int r = 0; r < R; ++r) x[r] = a.x + (row0 + r) * a.ldx;
  for (std::size_t n = nb; n < ne; ++n) {
    const std::int64_t base = static_cast<std::int64_t>(n) * a.w.stride;
    __m256 acc0[R], acc1[R];
    for (int r = 0; r < R; ++r) acc0[r] = acc1[r] = _mm256_setzero_ps();
    int k = 0;
    for (; k + 16 <= K; k += 16) {
      __m256 w0 = load8<T>(a.w.data, base + k), w1 = load8<T>(a.w.data, base + k + 8);
      if (T == WeightType::s8 && a.w.scaleBlock > 0) {
        const __m256 s = _mm256_set1_ps(a.w.scaleAt(static_cast<int>(n), k));
        w0 = _mm256_mul_ps(w0, s);
        w1 = _mm256_mul_ps(w1, s);
      }
      for (int r = 0; r < R; ++r) {
        acc0[r] = _mm256_fmadd_ps(_mm256_loadu_ps(x[r] + k), w0, acc0[r]);
        acc1[r] = _mm256_fmadd_ps(_mm256_loadu_ps(x[r] + k + 8), w1, acc1[r]);
      }
    }
    for (; k + 8 <= K; k += 8) {
      __m256 w0 = load8<T>(a.w.data, base + k);
      if (T == WeightType::s8 && a.w.scaleBlock > 0)
        w0 = _mm256_mul_ps(w0, _mm256_set1_ps(a.w.scaleAt(static_cast<int>(n), k)));
      for (int r = 0; r < R; ++r) acc0[r] = _mm256_fmadd_ps(_mm256_loadu_ps(x[r] + k), w0, acc0[r]);
    }
    const float scale = rowScale<T>(a.w, n);
    for (int r = 0; r < R; ++r) {
      float sum = horizontalSum(_mm256_add_ps(acc0[r], acc1[r])) * scale;
      for (int kk = k; kk < K; ++kk) sum += x[r][kk] * ref::weightAt(a.w, static_cast<int>(n), kk);
      a.y[(row0 + r) * a.ldy + static_cast<std::int64_t>(n)] = sum + (a.bias ? a.bias[n] : 0.0f);
    }
  }
}

void streamAny(const LinearArgs& a, std::size_t nb, std::size_t ne) {
  streamRowGroupsOfAnyType(a, [&]<WeightType T, int R>(int row0) { streamRows<T, R>(a, row0, nb, ne); });
}

template <WeightType T>
void widenRows(const WeightMatrix& w, int n0, int rows, float* out) {
  for (int r = 0; r < rows; ++r) {
    const std::int64_t base = static_cast<std::int64_t>(n0 + r) * w.stride;
    float* dst = out + static_cast<std::int64_t>(r) * w.cols;
    const __m256 scale = _mm256_set1_ps(rowScale<T>(w, static_cast<std::size_t>(n0 + r)));
    int k = 0;
    for (; k + 8 <= w.cols; k += 8) {
      __m256 v = _mm256_mul_ps(scale, load8<T>(w.data, base + k));
      if (T == WeightType::s8 && w.scaleBlock > 0) v = _mm256_mul_ps(v, _mm256_set1_ps(w.scaleAt(n0 + r, k)));
      _mm256_storeu_ps(dst + k, v);
    }
    for (; k < w.cols; ++k) dst[k] = ref::weightAt(w, n0 + r, k);
  }
}

void widen(const WeightMatrix& w, int n0, int rows, float* out) {
  switch (w.type) {
    case WeightType::f16:
      widenRows<WeightType::f16>(w, n0, rows, out);
      break;
    case WeightType::bf16:
      widenRows<WeightType::bf16>(w, n0, rows, out);
      break;
    case WeightType::f32:
      widenRows<WeightType::f32>(w, n0, rows, out);
      break;
    case WeightType::s8:
      widenRows<WeightType::s8>(w, n0, rows, out);
      break;
  }
}

// One block of output columns: its weight rows widened into this thread's scratch, then one BLAS product.
void blockedProduct(const LinearArgs& a, int n0, int rows) {
  thread_local std::vector<float> tile;
  const std::size_t need = static_cast<std::size_t>(rows) * static_cast<std::size_t>(a.w.cols);
  if (tile.size() < need) tile.resize(need);
  widen(a.w, n0, rows, tile.data());
  GemmArgs g;
  g.m = a.m;
  g.n = rows;
  g.k = a.w.cols;
  g.a = a.x;
  g.lda = a.ldx;
  g.b = tile.data();
  g.ldb = a.w.cols;
  g.transposeB = true;
  g.c = a.y + n0;
  g.ldc = a.ldy;
  blasGemm(g);
  if (a.bias != nullptr) {
    for (int i = 0; i < a.m; ++i) {
      float* y = a.y + i * a.ldy + n0;
      for (int j = 0; j < rows; ++j) y[j] += a.bias[n0 + j];
    }
  }
}

}  // namespace

ColumnBlocks columnBlocks(int outputs, int threads) {
  threads = std::max(threads, 1);
  int count = std::max(1, (outputs + kWidestBlock - 1) / kWidestBlock);
  count = (count + threads - 1) / threads * threads;
  const int width = std::max(8, ((outputs + count - 1) / count + 7) / 8 * 8);
  return {width, (outputs + width - 1) / width};
}

namespace {

void linear(const LinearArgs& a, ThreadPool* pool) {
  if (roundsInput(a)) {
    // A decoder step's products in integers; other shapes widen the rounded row again.
    if (!linearRoundedVector(a, pool)) linearOnRoundedInput(a, pool, linear);
    return;
  }
  const int N = a.w.rows;
  if (a.m <= kStreamRows) {
    if (pool == nullptr) {
      streamAny(a, 0, static_cast<std::size_t>(N));
    } else {
      pool->parallelFor(static_cast<std::size_t>(N), [&](std::size_t b, std::size_t e, int) { streamAny(a, b, e); });
    }
    return;
  }
  const ColumnBlocks cut = columnBlocks(N, pool ? pool->threadCount() : 1);
  const int block = cut.width, blocks = cut.count;
  auto run = [&](std::size_t b, std::size_t e, int) {
    for (std::size_t i = b; i < e; ++i) {
      const int n0 = static_cast<int>(i) * block;
      blockedProduct(a, n0, std::min(block, N - n0));
    }
  };
  if (pool == nullptr) {
    run(0, static_cast<std::size_t>(blocks), 0);
  } else {
    pool->parallelFor(static_cast<std::size_t>(blocks), run);
  }
}

void halfToFloat(const std::uint16_t* src, float* dst, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
  ref::kernels().halfToFloat(src + i, dst + i, n - i);
}

void floatToHalf(const float* src, std::uint16_t* dst, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT));
  ref::kernels().floatToHalf(src + i, dst + i, n - i);
}

// Weight rows scaled and summed, eight rows to a pass over y so that y goes through the registers once per
// eight rows (a row at a time loaded and stored all of y again for every row), eight columns at a time, in
// two chains of sums, the next pass's rows asked for a line at a time one pass ahead. 8-bit rows have their
// own form below.
template <WeightType T>
void combineRowsOf(const float* x, const WeightMatrix& w, float* y) {
  constexpr int kRows = 8;
  constexpr std::int64_t bytes = T == WeightType::f32 ? 4 : 2;
  const int N = w.cols, whole = N / 8 * 8;
  const std::int64_t st = w.stride, s3 = 3 * st;  // two bases and these reach eight rows
  for (int j = 0; j < N; ++j) y[j] = 0.0f;
  for (int i = 0; i < w.rows; i += kRows) {
    const int rows = std::min(kRows, w.rows - i);
    const int ahead = std::min(kRows, w.rows - i - kRows);
    __m256 xs[kRows];
    for (int r = 0; r < kRows; ++r) xs[r] = _mm256_set1_ps(r < rows ? x[i + r] : 0.0f);
    const std::int64_t first = static_cast<std::int64_t>(i) * st;
    for (int j = 0; j < whole; j += 8) {
      const std::int64_t at = first + j, atq = at + 4 * st;
      if ((j * bytes) % 64 == 0)
        for (int r = 0; r < ahead; ++r)
          _mm_prefetch(static_cast<const char*>(w.data) + (at + (kRows + r) * st) * bytes, _MM_HINT_T0);
      __m256 sum0 = _mm256_loadu_ps(y + j), sum1 = _mm256_setzero_ps();
      if (rows == kRows) {
        sum0 = _mm256_fmadd_ps(xs[0], load8<T>(w.data, at), sum0);
        sum1 = _mm256_fmadd_ps(xs[1], load8<T>(w.data, at + st), sum1);
        sum0 = _mm256_fmadd_ps(xs[2], load8<T>(w.data, at + 2 * st), sum0);
        sum1 = _mm256_fmadd_ps(xs[3], load8<T>(w.data, at + s3), sum1);
        sum0 = _mm256_fmadd_ps(xs[4], load8<T>(w.data, atq), sum0);
        sum1 = _mm256_fmadd_ps(xs[5], load8<T>(w.data, atq + st), sum1);
        sum0 = _mm256_fmadd_ps(xs[6], load8<T>(w.data, atq + 2 * st), sum0);
        sum1 = _mm256_fmadd_ps(xs[7], load8<T>(w.data, atq + s3), sum1);
      } else {
        for (int r = 0; r < rows; ++r) sum0 = _mm256_fmadd_ps(xs[r], load8<T>(w.data, at + r * st), sum0);
      }
      _mm256_storeu_ps(y + j, _mm256_add_ps(sum0, sum1));
    }
    if (whole < N) {
      const __m256i lanes = tailMask(static_cast<std::size_t>(N - whole));
      __m256 sum = _mm256_maskload_ps(y + whole, lanes);
      for (int r = 0; r < rows; ++r)
        sum = _mm256_fmadd_ps(xs[r], loadTail<T>(w.data, first + r * st + whole, N - whole), sum);
      _mm256_maskstore_ps(y + whole, lanes, sum);
    }
  }
}

// 8-bit rows, eight to a pass over y so that y goes through the registers once per eight rows, a block of
// columns that share a scale at a time: each row's factor takes the row's scale once per block, the bytes
// widened as they come, in two chains of sums; the columns of a block past its last eight go the plain
// way. Blocks go by a running count, not by dividing the column (a division per eight columns held the
// cross-attention keys to a fraction of the memory's speed), and the next pass's rows are asked for a line
// at a time, one pass ahead.
void combineRowsS8(const float* x, const WeightMatrix& w, float* y) {
  constexpr int kRows = 8;
  const int N = w.cols, step = w.scaleBlock > 0 ? w.scaleBlock : N;
  const auto* data = static_cast<const std::int8_t*>(w.data);
  const std::int64_t blocks = w.scaleBlocks();
  for (int j = 0; j < N; ++j) y[j] = 0.0f;
  for (int i = 0; i < w.rows; i += kRows) {
    const int rows = std::min(kRows, w.rows - i);
    const int ahead = std::min(kRows, w.rows - i - kRows);
    // The rows at one stride from a single pointer: an array of row pointers went into vector registers,
    // and taking each address out of them again cost more than the product.
    const std::int8_t* first = data + static_cast<std::int64_t>(i) * w.stride;
    const std::int64_t st = w.stride, s3 = 3 * st;  // two bases and these reach eight rows
    std::int64_t block = 0;
    for (int kb = 0; kb < N; kb += step, ++block) {
      float factor[kRows];
      __m256 xs[kRows];
      for (int r = 0; r < kRows; ++r) {
        factor[r] = r < rows ? x[i + r] * w.scales[(i + r) * blocks + block] : 0.0f;
        xs[r] = _mm256_set1_ps(factor[r]);
      }
      const int end = std::min(N, kb + step);
      int j = kb;
      for (; j + 8 <= end; j += 8) {
        const std::int8_t* p = first + j;
        const std::int8_t* q = p + 4 * st;
        if (j % 64 == 0)
          for (int r = 0; r < ahead; ++r)
            _mm_prefetch(reinterpret_cast<const char*>(p + (kRows + r) * st), _MM_HINT_T0);
        __m256 sum0 = _mm256_loadu_ps(y + j), sum1 = _mm256_setzero_ps();
        if (rows == kRows) {
          sum0 = _mm256_fmadd_ps(xs[0], load8<WeightType::s8>(p, 0), sum0);
          sum1 = _mm256_fmadd_ps(xs[1], load8<WeightType::s8>(p + st, 0), sum1);
          sum0 = _mm256_fmadd_ps(xs[2], load8<WeightType::s8>(p + 2 * st, 0), sum0);
          sum1 = _mm256_fmadd_ps(xs[3], load8<WeightType::s8>(p + s3, 0), sum1);
          sum0 = _mm256_fmadd_ps(xs[4], load8<WeightType::s8>(q, 0), sum0);
          sum1 = _mm256_fmadd_ps(xs[5], load8<WeightType::s8>(q + st, 0), sum1);
          sum0 = _mm256_fmadd_ps(xs[6], load8<WeightType::s8>(q + 2 * st, 0), sum0);
          sum1 = _mm256_fmadd_ps(xs[7], load8<WeightType::s8>(q + s3, 0), sum1);
        } else {
          for (int r = 0; r < rows; ++r) sum0 = _mm256_fmadd_ps(xs[r], load8<WeightType::s8>(p + r * st, 0), sum0);
        }
        _mm256_storeu_ps(y + j, _mm256_add_ps(sum0, sum1));
      }
      for (; j < end; ++j)
        for (int r = 0; r < rows; ++r) y[j] += factor[r] * static_cast<float>(first[r * st + j]);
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

constexpr KernelSet kSet{"avx2-f16c+openblas", supported, linear, blasGemm, halfToFloat, floatToHalf, combineRows};

}  // namespace

const KernelSet& avx2Kernels() { return kSet; }

}  // namespace quindle::platform::ml::kernels::x86
