#include "platform/ml/kernels/x86/Avx2Int8Matrix.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define QUINDLE_AVX2 __attribute__((target("avx2,fma")))

namespace quindle::platform::ml::kernels::x86 {

namespace {

constexpr int kBlock = 16;  // outputs per block: two registers of eight 32-bit sums
constexpr int kQuad = 4;    // depths per 32-bit lane

int quads(int inputs) { return (inputs + kQuad - 1) / kQuad; }
int blocks(int outputs) { return (outputs + kBlock - 1) / kBlock; }

// Four bytes of a row from depth k on as one 32-bit lane; past the row's end, zeros (the weight has zeros
// there too, but the row's memory may end).
inline std::int32_t quadAt(const std::int8_t* row, int k, int inputs) {
  std::int32_t v = 0;
  std::memcpy(&v, row + k, static_cast<std::size_t>(std::min(kQuad, inputs - k)));
  return v;
}

// The loops over rows are unrolled throughout, so that every row's sums stay in registers (a loop left
// rolled keeps them in memory and runs at a sixth of the speed).

// One quad of depths for R rows against a block's 64 bytes, loaded once for all R rows. Per row: its four
// bytes in every lane, their magnitudes against the weights with the row's signs (vpsignb), byte pairs
// summed in 16 bits, widened to 32.
template <int R>
QUINDLE_AVX2 __attribute__((always_inline)) inline void quad(const __m256i* xs, const std::int8_t* w,
                                                             __m256i (&acc)[R][2]) {
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32));
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    const __m256i magnitudes = _mm256_abs_epi8(xs[r]);
    const __m256i p0 = _mm256_maddubs_epi16(magnitudes, _mm256_sign_epi8(w0, xs[r]));
    const __m256i p1 = _mm256_maddubs_epi16(magnitudes, _mm256_sign_epi8(w1, xs[r]));
    acc[r][0] = _mm256_add_epi32(acc[r][0], _mm256_madd_epi16(p0, ones));
    acc[r][1] = _mm256_add_epi32(acc[r][1], _mm256_madd_epi16(p1, ones));
  }
}

// R rows against one block of 16 outputs over the whole depth, in 2R accumulators.
template <int R>
QUINDLE_AVX2 void block(const std::int8_t* const* rows, int inputs, const std::int8_t* weights, __m256i* out) {
  __m256i acc[R][2];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_si256();
  const int whole = inputs / kQuad;
  __m256i xs[R];
  for (int q = 0; q < whole; ++q) {
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      std::int32_t v;
      std::memcpy(&v, rows[r] + q * kQuad, sizeof v);
      xs[r] = _mm256_set1_epi32(v);
    }
    quad<R>(xs, weights + static_cast<std::ptrdiff_t>(q) * kBlock * kQuad, acc);
  }
  if (whole * kQuad < inputs) {
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) xs[r] = _mm256_set1_epi32(quadAt(rows[r], whole * kQuad, inputs));
    quad<R>(xs, weights + static_cast<std::ptrdiff_t>(whole) * kBlock * kQuad, acc);
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    out[2 * r] = acc[r][0];
    out[2 * r + 1] = acc[r][1];
  }
}

template <int R>
QUINDLE_AVX2 void rowsAgainstBlock(const std::int8_t* x, int i, int inputs, const std::int8_t* weights, int n0,
                                   int outputs, std::int32_t* sums) {
  const std::int8_t* rows[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) rows[r] = x + static_cast<std::ptrdiff_t>(i + r) * inputs;
  __m256i out[2 * R];
  block<R>(rows, inputs, weights, out);
  const int width = std::min(kBlock, outputs - n0);
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    std::int32_t* to = sums + static_cast<std::ptrdiff_t>(i + r) * outputs + n0;
    if (width == kBlock) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), out[2 * r]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 8), out[2 * r + 1]);
    } else {
      alignas(32) std::int32_t lanes[kBlock];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), out[2 * r]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8), out[2 * r + 1]);
      std::memcpy(to, lanes, sizeof(std::int32_t) * static_cast<std::size_t>(width));
    }
  }
}

}  // namespace

std::size_t matrixWeightBytes(int outputs, int inputs) {
  return static_cast<std::size_t>(blocks(outputs)) * static_cast<std::size_t>(quads(inputs)) * kBlock * kQuad;
}

void packMatrixWeight(const std::int8_t* w, int outputs, int inputs, std::int8_t* packed) {
  const int q = quads(inputs);
  std::memset(packed, 0, matrixWeightBytes(outputs, inputs));
  for (int n = 0; n < outputs; ++n) {
    std::int8_t* to = packed + static_cast<std::ptrdiff_t>(n / kBlock) * q * kBlock * kQuad + (n % kBlock) * kQuad;
    const std::int8_t* from = w + static_cast<std::ptrdiff_t>(n) * inputs;
    for (int k = 0; k < inputs; ++k) to[(k / kQuad) * kBlock * kQuad + k % kQuad] = from[k];
  }
}

// Each block of 16 outputs (a few tens of kilobytes of weight) meets every row of the tile while it is in
// the first-level or second-level cache; the tile's rows are the callers' (a hundred or so), in cache too.
void matrixProducts(const std::int8_t* x, int m, int inputs, const std::int8_t* packed, int outputs,
                    std::int32_t* sums) {
  const std::ptrdiff_t blockBytes = static_cast<std::ptrdiff_t>(quads(inputs)) * kBlock * kQuad;
  for (int b = 0; b < blocks(outputs); ++b) {
    const std::int8_t* weights = packed + b * blockBytes;
    const int n0 = b * kBlock;
    int i = 0;
    for (; i + 4 <= m; i += 4) rowsAgainstBlock<4>(x, i, inputs, weights, n0, outputs, sums);
    for (; i + 2 <= m; i += 2) rowsAgainstBlock<2>(x, i, inputs, weights, n0, outputs, sums);
    for (; i < m; ++i) rowsAgainstBlock<1>(x, i, inputs, weights, n0, outputs, sums);
  }
}

}  // namespace quindle::platform::ml::kernels::x86
