#include "platform/ml/kernels/x86/Avx2Int8Matrix.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#define QUINDLE_AVX2 __attribute__((target("avx2,fma")))

namespace quindle::platform::ml::kernels::x86 {

namespace {

constexpr int kRows = kMatrixRows;         // twelve accumulators, two weight registers, a broadcast and a product
constexpr int kBlock = 16;                 // outputs per block: two registers of eight 32-bit sums
constexpr int kQuad = 4;                   // depths per 32-bit lane of the laid-out weight
constexpr int kPanelPair = kRows * 2 * 2;  // one depth pair of a panel's rows in 16 bits: 24 bytes
// Depth a block's weights are widened for at once, in quads: 16 KB of 16-bit pairs, which stay in the
// first-level cache beside the panel being read while every panel of the tile meets them. Deeper products
// take several passes, each starting from the sums of the one before.
constexpr int kPassQuads = 128;

int quads(int inputs) { return (inputs + kQuad - 1) / kQuad; }
int blocks(int outputs) { return (outputs + kBlock - 1) / kBlock; }

// One tile of kRows rows by kBlock outputs over `n` depth pairs: starts from the sums at `from` (row r at
// from + r · fromStride bytes; a stride of 0 starts every row from the same sums), adds the products of the
// panel `a` (16-bit pairs; pair p of row r at a + 24 p + 4 r) with the block's widened weights `b` (64 bytes
// a pair, widenBlock's order of outputs) and stores the sums to `to` (row r at to + r · toStride bytes).
//
// `vpmaddwd` and an add per eight outputs of a row: the same two multiplies per 32 byte products as the
// `vpmaddubsw` road, without the sign and magnitude work it needs for two signed operands. In assembly,
// as the AVX-VNNI tile (AvxVnniMatrix.cpp) and for the same reason: GCC's code from the intrinsics copied
// accumulators from register to register and spilled three of them at every step.
QUINDLE_AVX2 void tile(const std::uint8_t* a, const std::int16_t* b, long n, const std::int32_t* from, long fromStride,
                       std::int32_t* to, long toStride) {
  const std::int32_t* from3 =
      reinterpret_cast<const std::int32_t*>(reinterpret_cast<const char*>(from) + 3 * fromStride);
  std::int32_t* to3 = reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(to) + 3 * toStride);
  // clang-format off
#define QUINDLE_ROW(A, ACC0, ACC1)                 \
  "vpbroadcastd " A "(%[a]), %%ymm14\n"            \
  "vpmaddwd %%ymm12, %%ymm14, %%ymm15\n"           \
  "vpmaddwd %%ymm13, %%ymm14, %%ymm14\n"           \
  "vpaddd %%ymm15, %%ymm" ACC0 ", %%ymm" ACC0 "\n" \
  "vpaddd %%ymm14, %%ymm" ACC1 ", %%ymm" ACC1 "\n"
#define QUINDLE_PAIR(A, B)                                                                    \
  "vmovdqu " B "(%[b]), %%ymm12\n"                                                            \
  "vmovdqu " B "+32(%[b]), %%ymm13\n"                                                         \
  QUINDLE_ROW(A, "0", "1") QUINDLE_ROW(A "+4", "2", "3") QUINDLE_ROW(A "+8", "4", "5")        \
  QUINDLE_ROW(A "+12", "6", "7") QUINDLE_ROW(A "+16", "8", "9") QUINDLE_ROW(A "+20", "10", "11")
#define QUINDLE_SWAP_MIDDLE                                                                      \
  "vpermq $0xD8, %%ymm0, %%ymm0\n vpermq $0xD8, %%ymm1, %%ymm1\n vpermq $0xD8, %%ymm2, %%ymm2\n" \
  "vpermq $0xD8, %%ymm3, %%ymm3\n vpermq $0xD8, %%ymm4, %%ymm4\n vpermq $0xD8, %%ymm5, %%ymm5\n" \
  "vpermq $0xD8, %%ymm6, %%ymm6\n vpermq $0xD8, %%ymm7, %%ymm7\n vpermq $0xD8, %%ymm8, %%ymm8\n" \
  "vpermq $0xD8, %%ymm9, %%ymm9\n vpermq $0xD8, %%ymm10, %%ymm10\n vpermq $0xD8, %%ymm11, %%ymm11\n"
  // clang-format on
  asm volatile(
      "vmovdqu (%[f0]), %%ymm0\n"
      "vmovdqu 32(%[f0]), %%ymm1\n"
      "vmovdqu (%[f0],%[fs],1), %%ymm2\n"
      "vmovdqu 32(%[f0],%[fs],1), %%ymm3\n"
      "vmovdqu (%[f0],%[fs],2), %%ymm4\n"
      "vmovdqu 32(%[f0],%[fs],2), %%ymm5\n"
      "vmovdqu (%[f3]), %%ymm6\n"
      "vmovdqu 32(%[f3]), %%ymm7\n"
      "vmovdqu (%[f3],%[fs],1), %%ymm8\n"
      "vmovdqu 32(%[f3],%[fs],1), %%ymm9\n"
      "vmovdqu (%[f3],%[fs],2), %%ymm10\n"
      "vmovdqu 32(%[f3],%[fs],2), %%ymm11\n"
      // The sums in the widened weights' order of outputs (0 1 4 5 2 3 6 7 in each register), which swapping
      // the middle 64-bit lanes makes and undoes.
      QUINDLE_SWAP_MIDDLE
      // Two pairs a round; n goes below zero when fewer than two are left, odd when one is.
      "sub $2, %[n]\n"
      "jb 2f\n"
      "1:\n" QUINDLE_PAIR("0", "0") QUINDLE_PAIR("24", "64")
      "add $128, %[b]\n"
      "add $48, %[a]\n"
      "sub $2, %[n]\n"
      "jae 1b\n"
      "2:\n"
      "test $1, %[n]\n"
      "jz 3f\n" QUINDLE_PAIR("0", "0")
      "3:\n" QUINDLE_SWAP_MIDDLE
      "vmovdqu %%ymm0, (%[t0])\n"
      "vmovdqu %%ymm1, 32(%[t0])\n"
      "vmovdqu %%ymm2, (%[t0],%[ts],1)\n"
      "vmovdqu %%ymm3, 32(%[t0],%[ts],1)\n"
      "vmovdqu %%ymm4, (%[t0],%[ts],2)\n"
      "vmovdqu %%ymm5, 32(%[t0],%[ts],2)\n"
      "vmovdqu %%ymm6, (%[t3])\n"
      "vmovdqu %%ymm7, 32(%[t3])\n"
      "vmovdqu %%ymm8, (%[t3],%[ts],1)\n"
      "vmovdqu %%ymm9, 32(%[t3],%[ts],1)\n"
      "vmovdqu %%ymm10, (%[t3],%[ts],2)\n"
      "vmovdqu %%ymm11, 32(%[t3],%[ts],2)\n"
      : [a] "+r"(a), [b] "+r"(b), [n] "+r"(n)
      : [f0] "r"(from), [f3] "r"(from3), [fs] "r"(fromStride), [t0] "r"(to), [t3] "r"(to3), [ts] "r"(toStride)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15", "memory", "cc");
#undef QUINDLE_SWAP_MIDDLE
#undef QUINDLE_PAIR
#undef QUINDLE_ROW
}

// Quads [0, n) of one block's laid-out weight (16 outputs × 4 depths a quad) widened to 16-bit pairs: pair
// 2q holds depths 4q and 4q + 1 of every output, pair 2q + 1 depths 4q + 2 and 4q + 3, each register's eight
// outputs in the order 0 1 4 5 2 3 6 7 (tile() puts them right): one two-source shuffle per register.
QUINDLE_AVX2 void widenBlock(const std::int8_t* w, int n, std::int16_t* to) {
  for (int q = 0; q < n; ++q, w += kBlock * kQuad, to += 2 * kBlock * 2) {
    for (int half = 0; half < 2; ++half) {
      // Four outputs' four depths each: as 32-bit lanes, output n's first pair, then its second.
      const __m256 a =
          _mm256_castsi256_ps(_mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 32 * half))));
      const __m256 b = _mm256_castsi256_ps(
          _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 32 * half + 16))));
      _mm256_storeu_ps(reinterpret_cast<float*>(to + 16 * half), _mm256_shuffle_ps(a, b, 0x88));
      _mm256_storeu_ps(reinterpret_cast<float*>(to + 32 + 16 * half), _mm256_shuffle_ps(a, b, 0xDD));
    }
  }
}

// Rows [6p, 6p + 6) of x into panel p in 16-bit pairs, pair-major; rows past m and depths past the row's
// end come out as zeros (the weight has zeros at those depths, and the rows past m are never stored).
void packPanels(const std::int8_t* x, int m, int inputs, std::uint8_t* panels) {
  const int pairs = 2 * quads(inputs), whole = inputs / 2, count = (m + kRows - 1) / kRows;
  const std::size_t panelBytes = static_cast<std::size_t>(pairs) * kPanelPair;
  for (int p = 0; p < count; ++p) {
    std::uint8_t* panel = panels + static_cast<std::size_t>(p) * panelBytes;
    for (int r = 0; r < kRows; ++r) {
      const int i = p * kRows + r;
      std::uint8_t* to = panel + r * 4;
      int k = 0;
      if (i < m) {
        const std::int8_t* from = x + static_cast<std::ptrdiff_t>(i) * inputs;
        for (; k < whole; ++k) {
          const std::int16_t v[2] = {from[2 * k], from[2 * k + 1]};
          std::memcpy(to + static_cast<std::ptrdiff_t>(k) * kPanelPair, v, sizeof v);
        }
        if (2 * k < inputs) {
          const std::int16_t v[2] = {from[2 * k], 0};
          std::memcpy(to + static_cast<std::ptrdiff_t>(k++) * kPanelPair, v, sizeof v);
        }
      }
      for (; k < pairs; ++k) std::memset(to + static_cast<std::ptrdiff_t>(k) * kPanelPair, 0, 4);
    }
  }
}

template <class T>
T* grow(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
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

// Each block of 16 outputs is widened a pass of depth at a time and meets every panel of the tile's rows
// there: the widened pass stays in the first-level cache, the rows (the caller's tile, a hundred or so) in
// the second-level one, and the block's sums of the whole tile (a few kilobytes) in either.
void matrixProducts(const std::int8_t* x, int m, int inputs, const std::int8_t* packed, int outputs,
                    std::int32_t* sums) {
  if (m <= 0 || outputs <= 0) return;
  const int q = quads(inputs), panelCount = (m + kRows - 1) / kRows;
  const std::size_t panelBytes = static_cast<std::size_t>(2 * q) * kPanelPair;
  thread_local std::vector<std::uint8_t> panelMemory;
  thread_local std::vector<std::int32_t> edgeMemory;
  thread_local std::vector<std::int16_t> widenedMemory;
  std::uint8_t* panels = grow(panelMemory, static_cast<std::size_t>(panelCount) * panelBytes);
  // Tiles past the rows' or the outputs' end are summed here and copied out.
  std::int32_t* edge = grow(edgeMemory, static_cast<std::size_t>(panelCount) * kRows * kBlock);
  packPanels(x, m, inputs, panels);
  const int passes = std::max(1, (q + kPassQuads - 1) / kPassQuads), passQuads = (q + passes - 1) / passes;
  std::int16_t* widened = grow(widenedMemory, static_cast<std::size_t>(passQuads) * 2 * kBlock * 2);
  const long rowBytes = static_cast<long>(outputs) * static_cast<long>(sizeof(std::int32_t));
  constexpr long kEdgeBytes = kBlock * sizeof(std::int32_t);
  alignas(32) static constexpr std::int32_t kZeros[kBlock] = {};
  // The weight is read once per call, a pass after another in the order it is laid out: while the panels
  // meet one pass, the next one's bytes are asked for, a share with each panel, so that widening it does
  // not wait on memory (it took an eighth of the time when it did).
  const std::int8_t* end = packed + matrixWeightBytes(outputs, inputs);
  for (int nb = 0; nb < blocks(outputs); ++nb) {
    const int n0 = nb * kBlock, width = std::min(kBlock, outputs - n0);
    const std::int8_t* weights = packed + static_cast<std::ptrdiff_t>(nb) * q * kBlock * kQuad;
    for (int q0 = 0; q0 < q; q0 += passQuads) {
      const int n = std::min(passQuads, q - q0);
      const std::int8_t* pass = weights + static_cast<std::ptrdiff_t>(q0) * kBlock * kQuad;
      widenBlock(pass, n, widened);
      const std::int8_t* next = pass + static_cast<std::ptrdiff_t>(n) * kBlock * kQuad;
      const std::ptrdiff_t nextBytes = std::min<std::ptrdiff_t>(end - next, passQuads * kBlock * kQuad);
      const std::ptrdiff_t share = (nextBytes / 64 + panelCount - 1) / panelCount * 64;
      for (int p = 0; p < panelCount; ++p) {
        for (std::ptrdiff_t at = p * share; at < std::min(nextBytes, (p + 1) * share); at += 64)
          _mm_prefetch(reinterpret_cast<const char*>(next + at), _MM_HINT_T0);
        const bool whole = width == kBlock && (p + 1) * kRows <= m;
        std::int32_t* to = whole ? sums + static_cast<std::ptrdiff_t>(p) * kRows * outputs + n0
                                 : edge + static_cast<std::ptrdiff_t>(p) * kRows * kBlock;
        const long toStride = whole ? rowBytes : kEdgeBytes;
        tile(panels + static_cast<std::size_t>(p) * panelBytes + static_cast<std::size_t>(2 * q0) * kPanelPair, widened,
             2L * n, q0 == 0 ? kZeros : to, q0 == 0 ? 0 : toStride, to, toStride);
      }
    }
    for (int p = 0; p < panelCount; ++p) {
      if (width == kBlock && (p + 1) * kRows <= m) continue;
      for (int r = 0; r < kRows && p * kRows + r < m; ++r)
        std::memcpy(sums + static_cast<std::ptrdiff_t>(p * kRows + r) * outputs + n0,
                    edge + static_cast<std::ptrdiff_t>(p) * kRows * kBlock + r * kBlock,
                    sizeof(std::int32_t) * static_cast<std::size_t>(width));
    }
  }
}

}  // namespace quindle::platform::ml::kernels::x86
