#include "platform/ml/kernels/x86/AvxVnniMatrix.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define QUINDLE_AVX2_VNNI __attribute__((target("avx2,fma,avxvnni")))

namespace quindle::platform::ml::kernels::x86 {

namespace {

constexpr int kRows = kMatrixVnniRows;     // twelve accumulators, two weight registers, two broadcasts
constexpr int kBlock = 16;                 // outputs per block, as packMatrixWeight lays them out
constexpr int kQuad = 4;                   // depths per 32-bit lane
constexpr int kPanelQuad = kRows * kQuad;  // bytes of one quad of a panel's rows
// Depth a tile sums in one pass, in quads: a block's weights for one pass (64 bytes a quad, at most 32 KB)
// stay in the first-level cache while every panel of the row tile meets them; deeper products (the second
// feed-forward product's 5120) take several passes, each starting from the sums of the one before. 512
// measured faster than 128, 256 or 2048 on depths of 1280 and 5120.
constexpr int kPassQuads = 512;

int quads(int inputs) { return (inputs + kQuad - 1) / kQuad; }

// One tile of kRows rows by kBlock outputs over `n` quads of depth: starts from the sums at `from` (row r
// at from + r · fromStride bytes; a stride of 0 starts every row from the same sums), adds the byte
// products of the rows' panel `a` (unsigned; quad q of row r at a + 24 q + 4 r) with the block's weights
// `b` (64 bytes a quad) and stores the sums to `to` (row r at to + r · toStride bytes).
//
// In assembly: GCC compiled the 256-bit VNNI intrinsics of such a loop with every accumulator copied in
// and out of another register at each step and one spilled, at a fifth to a quarter of the peak. The
// `{vex}` prefix keeps the 256-bit form on processors without AVX-512, where the default EVEX one faults.
QUINDLE_AVX2_VNNI void tile(const std::uint8_t* a, const std::int8_t* b, long n, const std::int32_t* from,
                            long fromStride, std::int32_t* to, long toStride) {
  const std::int32_t* from3 =
      reinterpret_cast<const std::int32_t*>(reinterpret_cast<const char*>(from) + 3 * fromStride);
  std::int32_t* to3 = reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(to) + 3 * toStride);
#define QUINDLE_QUAD(A, B)                       \
  "vmovdqu " B                                   \
  "(%[b]), %%ymm12\n"                            \
  "vmovdqu " B                                   \
  "+32(%[b]), %%ymm13\n"                         \
  "vpbroadcastd " A                              \
  "(%[a]), %%ymm14\n"                            \
  "vpbroadcastd " A                              \
  "+4(%[a]), %%ymm15\n"                          \
  "%{vex%} vpdpbusd %%ymm12, %%ymm14, %%ymm0\n"  \
  "%{vex%} vpdpbusd %%ymm13, %%ymm14, %%ymm1\n"  \
  "vpbroadcastd " A                              \
  "+8(%[a]), %%ymm14\n"                          \
  "%{vex%} vpdpbusd %%ymm12, %%ymm15, %%ymm2\n"  \
  "%{vex%} vpdpbusd %%ymm13, %%ymm15, %%ymm3\n"  \
  "vpbroadcastd " A                              \
  "+12(%[a]), %%ymm15\n"                         \
  "%{vex%} vpdpbusd %%ymm12, %%ymm14, %%ymm4\n"  \
  "%{vex%} vpdpbusd %%ymm13, %%ymm14, %%ymm5\n"  \
  "vpbroadcastd " A                              \
  "+16(%[a]), %%ymm14\n"                         \
  "%{vex%} vpdpbusd %%ymm12, %%ymm15, %%ymm6\n"  \
  "%{vex%} vpdpbusd %%ymm13, %%ymm15, %%ymm7\n"  \
  "vpbroadcastd " A                              \
  "+20(%[a]), %%ymm15\n"                         \
  "%{vex%} vpdpbusd %%ymm12, %%ymm14, %%ymm8\n"  \
  "%{vex%} vpdpbusd %%ymm13, %%ymm14, %%ymm9\n"  \
  "%{vex%} vpdpbusd %%ymm12, %%ymm15, %%ymm10\n" \
  "%{vex%} vpdpbusd %%ymm13, %%ymm15, %%ymm11\n"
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
      // Two quads a round; n goes below zero when fewer than two are left, odd when one is.
      "sub $2, %[n]\n"
      "jb 2f\n"
      "1:\n" QUINDLE_QUAD("0", "0") QUINDLE_QUAD("24", "64")
      "add $128, %[b]\n"
      "add $48, %[a]\n"
      "sub $2, %[n]\n"
      "jae 1b\n"
      "2:\n"
      "test $1, %[n]\n"
      "jz 3f\n" QUINDLE_QUAD("0", "0")
      "3:\n"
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
#undef QUINDLE_QUAD
}

// Rows [6p, 6p + 6) of x into panel p, quad-major, offset to unsigned bytes; rows past m and depths past
// the row's end come out as zeros (the weight has zeros at those depths, and the rows past m are never
// stored).
void packPanels(const std::int8_t* x, int m, int inputs, std::uint8_t* panels) {
  const int q = quads(inputs), count = (m + kRows - 1) / kRows;
  const std::size_t panelBytes = static_cast<std::size_t>(q) * kPanelQuad;
  for (int p = 0; p < count; ++p) {
    std::uint8_t* panel = panels + static_cast<std::size_t>(p) * panelBytes;
    for (int r = 0; r < kRows; ++r) {
      const int i = p * kRows + r;
      std::uint8_t* to = panel + r * kQuad;
      if (i >= m) {
        for (int k = 0; k < q; ++k) std::memset(to + static_cast<std::ptrdiff_t>(k) * kPanelQuad, 0, kQuad);
        continue;
      }
      const auto* from = reinterpret_cast<const std::uint8_t*>(x) + static_cast<std::ptrdiff_t>(i) * inputs;
      const int whole = inputs / kQuad;
      for (int k = 0; k < whole; ++k) {
        std::uint32_t v;
        std::memcpy(&v, from + k * kQuad, sizeof v);
        v ^= 0x80808080u;
        std::memcpy(to + static_cast<std::ptrdiff_t>(k) * kPanelQuad, &v, sizeof v);
      }
      if (whole < q) {
        std::uint8_t tail[kQuad] = {};
        for (int k = whole * kQuad; k < inputs; ++k) tail[k - whole * kQuad] = from[k] ^ 0x80u;
        std::memcpy(to + static_cast<std::ptrdiff_t>(whole) * kPanelQuad, tail, kQuad);
      }
    }
  }
}

template <class T>
T* grow(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

}  // namespace

void matrixRowOffsets(const std::int8_t* w, int outputs, int inputs, std::int32_t* offsets) {
  for (int n = 0; n < outputs; ++n) {
    std::int32_t sum = 0;
    const std::int8_t* row = w + static_cast<std::ptrdiff_t>(n) * inputs;
    for (int k = 0; k < inputs; ++k) sum += row[k];
    offsets[n] = 128 * sum;
  }
}

// Each block of 16 outputs meets every panel of the rows a pass of depth at a time: the pass's weights stay
// in the first-level cache, the rows (the caller's tile, a hundred or so) in the second-level one, and the
// block's sums of the whole tile (a few kilobytes) in either.
void matrixProductsVnni(const std::int8_t* x, int m, int inputs, const std::int8_t* packed, const std::int32_t* offsets,
                        int outputs, std::int32_t* sums) {
  if (m <= 0 || outputs <= 0) return;
  const int q = quads(inputs), panelCount = (m + kRows - 1) / kRows, blocks = (outputs + kBlock - 1) / kBlock;
  const std::size_t panelBytes = static_cast<std::size_t>(q) * kPanelQuad;
  thread_local std::vector<std::uint8_t> panelMemory;
  thread_local std::vector<std::int32_t> edgeMemory;
  std::uint8_t* panels = grow(panelMemory, static_cast<std::size_t>(panelCount) * panelBytes);
  // Tiles past the rows' or the outputs' end are summed here and copied out.
  std::int32_t* edge = grow(edgeMemory, static_cast<std::size_t>(panelCount) * kRows * kBlock);
  packPanels(x, m, inputs, panels);
  const int passes = std::max(1, (q + kPassQuads - 1) / kPassQuads), passQuads = (q + passes - 1) / passes;
  const long rowBytes = static_cast<long>(outputs) * static_cast<long>(sizeof(std::int32_t));
  constexpr long kEdgeBytes = kBlock * sizeof(std::int32_t);
  for (int nb = 0; nb < blocks; ++nb) {
    const int n0 = nb * kBlock, width = std::min(kBlock, outputs - n0);
    alignas(32) std::int32_t start[kBlock] = {};
    for (int j = 0; j < width; ++j) start[j] = -offsets[n0 + j];
    const std::int8_t* weights = packed + static_cast<std::ptrdiff_t>(nb) * q * kBlock * kQuad;
    for (int q0 = 0; q0 < q; q0 += passQuads) {
      const int n = std::min(passQuads, q - q0);
      for (int p = 0; p < panelCount; ++p) {
        const bool whole = width == kBlock && (p + 1) * kRows <= m;
        std::int32_t* to = whole ? sums + static_cast<std::ptrdiff_t>(p) * kRows * outputs + n0
                                 : edge + static_cast<std::ptrdiff_t>(p) * kRows * kBlock;
        const long toStride = whole ? rowBytes : kEdgeBytes;
        tile(panels + static_cast<std::size_t>(p) * panelBytes + static_cast<std::size_t>(q0) * kPanelQuad,
             weights + static_cast<std::ptrdiff_t>(q0) * kBlock * kQuad, n, q0 == 0 ? start : to,
             q0 == 0 ? 0 : toStride, to, toStride);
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
