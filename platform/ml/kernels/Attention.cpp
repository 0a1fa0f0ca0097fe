/*
 * Computes softmax attention for one head at a time, by a bf16 route or an fp32 route. In bf16,
 * packAttentionRows scales the queries, rounds all three operands and lays them out, and attend
 * reads only those arrays, so every frame, padding included, must be packed before it runs. In
 * fp32, transposeKeys rearranges the keys alone, and attendFp32 reads queries and values in place
 * and applies the scale itself. Both entry points choose an x86 kernel when the width and
 * processor allow it and otherwise use the loops in plain. The only state kept between calls is
 * per-thread scratch in packAttentionRows.
 */
#include "platform/ml/kernels/Attention.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/kernels/x86/Avx2Attention.h"
#include "platform/ml/kernels/x86/Avx512Attention.h"

namespace quindle::platform::ml::kernels {

namespace {

// Number of frames plain::attend scores before it moves its running maximum.
constexpr int kChunk = x86::kAttentionChunk;

// A bf16 value is the upper half of an fp32 one, so widening by a shift is exact.
float bf16ToFloat(std::uint16_t b) { return std::bit_cast<float>(static_cast<std::uint32_t>(b) << 16); }

// Rounds to nearest, ties to even: just under half a unit is added, plus one more when the kept
// half is odd. The tie 0x3F808000 stays at 0x3F80, while the tie 0x3F818000 goes up to 0x3F82.
std::uint16_t toBf16(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  return static_cast<std::uint16_t>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
}

// Position of column c of key frame t, with columns c and c + 1 (c even) adjacent and sixteen
// frames of that pair side by side. For width 64, t = 17, c = 5: block 1, lane 1, pair 2, so ((32
// + 2) · 16 + 1) · 2 + 1 = 1091.
std::size_t keyIndex(int width, int t, int c) {
  const int b = t / kAttentionKeyBlock, i = t % kAttentionKeyBlock;
  return ((static_cast<std::size_t>(b) * static_cast<std::size_t>(width / 2) + static_cast<std::size_t>(c / 2)) *
              kAttentionKeyBlock +
          static_cast<std::size_t>(i)) *
             2 +
         static_cast<std::size_t>(c % 2);
}

// Here the pair is two frames of one column, not two columns of one frame. For width 64, t = 3, c
// = 5: (64 + 5) · 2 + 1 = 139.
std::size_t valueIndex(int width, int t, int c) {
  return (static_cast<std::size_t>(t / 2) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)) * 2 +
         static_cast<std::size_t>(t % 2);
}

// The width must be even because key columns are stored in pairs. A count of zero rows passes, and
// the end may be any row up to the real frame count, so padding rows cannot be requested.
void checkRows(const AttentionLayout& layout, int row0, int rows) {
  if (layout.width <= 0 || layout.width % 2 != 0)
    throw std::invalid_argument("attention: head width " + std::to_string(layout.width) +
                                " is not a positive even number");
  if (row0 < 0 || row0 % 4 != 0 || rows < 0 || row0 + rows > layout.frames)
    throw std::invalid_argument("attention: rows [" + std::to_string(row0) + ", " + std::to_string(row0 + rows) +
                                ") do not start on a multiple of 4 within " + std::to_string(layout.frames) +
                                " frames");
}

}  // namespace

// The kernel handles exactly one width, so any other takes the plain loops even on a processor
// that supports it.
bool fastAttentionAvailable(int width) { return width == x86::kAttentionWidth && x86::avx512AttentionSupported(); }

void packAttentionRows(const AttentionLayout& layout, const float* q, const float* k, const float* v,
                       std::size_t stride, float scale, int t0, int t1, std::uint16_t* qh, std::uint16_t* kh,
                       std::uint16_t* vh) {
  const int W = layout.width;
  if (W <= 0 || W % 2 != 0)
    throw std::invalid_argument("attention: head width " + std::to_string(W) + " is not a positive even number");
  // Starting on a key block also makes t0 even, so calls for disjoint ranges never share a value
  // word at their start.
  if (t0 < 0 || t0 % kAttentionKeyBlock != 0 || t1 < t0 || t1 > layout.frames)
    throw std::invalid_argument("attention: frames [" + std::to_string(t0) + ", " + std::to_string(t1) +
                                ") do not start on a key block within " + std::to_string(layout.frames) + " frames");
  const std::size_t w = static_cast<std::size_t>(W), pairs = w / 2;
  // Rows are rounded sixteen lanes at a time, then moved into place a pair (one 32-bit word) at a time:
  // a key row's column pairs go to their blocks' word columns, two frames' values interleave into words.
  thread_local std::vector<float> scaled;
  // Scratch belongs to the thread, which lets disjoint ranges be packed at once. It only grows, so
  // narrower heads later reuse it without allocating.
  thread_local std::vector<std::uint16_t> rows;
  if (scaled.size() < w) scaled.resize(w);
  if (rows.size() < 2 * w) rows.resize(2 * w);
  std::uint16_t* first = rows.data();
  std::uint16_t* second = rows.data() + w;
  auto word = [](std::uint16_t* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); };
  // A frame's row in bf16, or zeros past the frames (the padding).
  auto convert = [&](const float* from, int t, std::uint16_t* to) {
    if (t < layout.frames) {
      floatToBf16(from + static_cast<std::size_t>(t - t0) * stride, to, w);
    } else {
      std::fill_n(to, w, std::uint16_t{0});
    }
  };
  // Only the call reaching the last frame extends into the padding: with 1500 frames, the range
  // [1488, 1500) writes up to 1504.
  const int end = t1 == layout.frames ? layout.paddedFrames() : t1;
  for (int t = t0; t < end; ++t) {
    std::uint16_t* qRow = qh + static_cast<std::size_t>(t) * w;
    if (t < layout.frames) {
      const float* from = q + static_cast<std::size_t>(t - t0) * stride;
      // The scale goes in here because attend takes none; scaling before the conversion means the
      // product is rounded to bf16 only once.
      for (std::size_t c = 0; c < w; ++c) scaled[c] = from[c] * scale;
      floatToBf16(scaled.data(), qRow, w);
    } else {
      std::fill_n(qRow, w, std::uint16_t{0});
    }
    convert(k, t, first);
    std::uint16_t* keyBlock = kh + keyIndex(W, t, 0);
    // Consecutive pairs of one frame lie 2 · 16 = 32 elements apart, since the other fifteen
    // frames of the block sit between them. Copying a pair as one word keeps its two columns in
    // order.
    for (std::size_t p = 0; p < pairs; ++p) {
      std::uint32_t pair;
      std::memcpy(&pair, first + 2 * p, sizeof pair);
      word(keyBlock + p * 2 * kAttentionKeyBlock, pair);
    }
  }
  // Values two frames to a word: t0 is even, and a call that stops at an odd frame writes that frame's
  // halves alone.
  for (int t = t0; t < end; t += 2) {
    std::uint16_t* pairRow = vh + valueIndex(W, t, 0);
    convert(v, t, first);
    if (t + 1 < end) {
      convert(v, t + 1, second);
      // On little-endian x86 the low half of a word comes first in memory, so frame t lands on the
      // even element and t + 1 on the odd one, as valueIndex expects.
      for (std::size_t c = 0; c < w; ++c)
        word(pairRow + 2 * c, static_cast<std::uint32_t>(first[c]) | static_cast<std::uint32_t>(second[c]) << 16);
    } else {
      // Reached only when t1 is odd and short of the last frame, as the padded end is even. The
      // odd elements are left as they were.
      for (std::size_t c = 0; c < w; ++c) pairRow[2 * c] = first[c];
    }
  }
}

void attend(const AttentionLayout& layout, const std::uint16_t* qh, const std::uint16_t* kh, const std::uint16_t* vh,
            int row0, int rows, float* out, std::size_t outStride) {
  // Checked before the choice of path, so a bad range throws the same way on every processor.
  checkRows(layout, row0, rows);
  if (fastAttentionAvailable(layout.width)) {
    x86::attendAvx512(layout.frames, qh, kh, vh, row0, rows, out, outStride);
    return;
  }
  plain::attend(layout, qh, kh, vh, row0, rows, out, outStride);
}

bool fastFp32AttentionAvailable(int width) { return x86::avx2AttentionSupported(width); }

std::size_t transposedKeyElements(int frames, int width) {
  // For 1500 frames of width 64 this is 1504 · 64 = 96256.
  return static_cast<std::size_t>(AttentionLayout{frames, width}.paddedFrames()) * static_cast<std::size_t>(width);
}

// Unlike the bf16 packing this takes odd widths too, as columns are stored singly. For width 64,
// frame 17 and column 5 go to 1024 + 1 + 5 · 16 = 1105.
void transposeKeys(const float* k, std::size_t stride, int frames, int width, int t0, int t1, float* kt) {
  if (width <= 0) throw std::invalid_argument("attention: head width " + std::to_string(width) + " is not positive");
  if (t0 < 0 || t0 % kAttentionKeyBlock != 0 || t1 < t0 || t1 > frames)
    throw std::invalid_argument("attention: frames [" + std::to_string(t0) + ", " + std::to_string(t1) +
                                ") do not start on a key block within " + std::to_string(frames) + " frames");
  const std::size_t w = static_cast<std::size_t>(width), block = kAttentionKeyBlock;
  const int end = t1 == frames ? AttentionLayout{frames, width}.paddedFrames() : t1;
  for (int t = t0; t < end; ++t) {
    float* to = kt + static_cast<std::size_t>(t / kAttentionKeyBlock) * w * block +
                static_cast<std::size_t>(t % kAttentionKeyBlock);
    const float* from = k + static_cast<std::size_t>(t - t0) * stride;
    // The source is read only for real frames; padding lanes get zeros, so k need not hold rows
    // past t1.
    for (std::size_t c = 0; c < w; ++c) to[c * block] = t < frames ? from[c] : 0.0f;
  }
}

void attendFp32(const float* q, std::size_t qStride, const float* kt, const float* v, std::size_t vStride, int frames,
                int width, float scale, int rows, float* out, std::size_t outStride) {
  // With nothing to compute, out is left untouched.
  if (rows <= 0 || frames <= 0) return;
  if (fastFp32AttentionAvailable(width)) {
    x86::attendFp32Avx2(q, qStride, kt, v, vStride, frames, width, scale, rows, out, outStride);
    return;
  }
  plain::attendFp32(q, qStride, kt, v, vStride, frames, width, scale, rows, out, outStride);
}

namespace plain {

void attendFp32(const float* q, std::size_t qStride, const float* kt, const float* v, std::size_t vStride, int frames,
                int width, float scale, int rows, float* out, std::size_t outStride) {
  // One score per real frame, reused for each query row; the zero keys of the padding are never
  // scored.
  std::vector<float> scores(static_cast<std::size_t>(std::max(frames, 0)));
  const std::size_t w = static_cast<std::size_t>(width), block = kAttentionKeyBlock;
  for (int r = 0; r < rows; ++r) {
    const float* qr = q + static_cast<std::size_t>(r) * qStride;
    float max = -std::numeric_limits<float>::infinity();
    for (int t = 0; t < frames; ++t) {
      const float* key = kt + static_cast<std::size_t>(t / kAttentionKeyBlock) * w * block +
                         static_cast<std::size_t>(t % kAttentionKeyBlock);
      float s = 0.0f;
      for (std::size_t c = 0; c < w; ++c) s += qr[c] * key[c * block];
      scores[static_cast<std::size_t>(t)] = s * scale;
      max = std::max(max, s * scale);
    }
    float sum = 0.0f;
    // Subtracting the maximum makes the largest term exp(0) = 1, so large finite scores cannot
    // overflow and the sum is at least 1. Scores 1 and 3 become about 0.135 and 1, giving weights
    // of about 0.119 and 0.881.
    for (float& s : scores) sum += (s = std::exp(s - max));
    float* o = out + static_cast<std::size_t>(r) * outStride;
    for (std::size_t c = 0; c < w; ++c) {
      float a = 0.0f;
      for (int t = 0; t < frames; ++t)
        a += scores[static_cast<std::size_t>(t)] * v[static_cast<std::size_t>(t) * vStride + c];
      o[c] = a / sum;
    }
  }
}

void attend(const AttentionLayout& layout, const std::uint16_t* qh, const std::uint16_t* kh, const std::uint16_t* vh,
            int row0, int rows, float* out, std::size_t outStride) {
  checkRows(layout, row0, rows);
  const int W = layout.width, T = layout.frames;
  std::vector<float> scores(kChunk), acc(static_cast<std::size_t>(W));
  for (int r = row0; r < row0 + rows; ++r) {
    // Queries are indexed by the absolute row, while out below starts at row0.
    const std::uint16_t* q = qh + static_cast<std::size_t>(r) * static_cast<std::size_t>(W);
    float max = -std::numeric_limits<float>::infinity(), sum = 0.0f;
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int c0 = 0; c0 < T; c0 += kChunk) {
      // The walk ends at the real frame count, because a zero padding key would score 0 and still
      // take a share of the softmax.
      const int n = std::min(kChunk, T - c0);
      float chunkMax = -std::numeric_limits<float>::infinity();
      for (int j = 0; j < n; ++j) {
        float s = 0.0f;
        for (int c = 0; c < W; ++c) s += bf16ToFloat(q[c]) * bf16ToFloat(kh[keyIndex(W, c0 + j, c)]);
        scores[static_cast<std::size_t>(j)] = s;
        chunkMax = std::max(chunkMax, s);
      }
      // A larger maximum shrinks what was summed under the old one.
      const float next = std::max(max, chunkMax), shrink = std::exp(max - next);
      max = next;
      // If the maximum goes from 2 to 5, earlier terms shrink by exp(-3), about 0.05, as though 5
      // had been subtracted from the start. An unchanged maximum gives a factor of 1, and the
      // first chunk gives exp(-infinity) = 0 on sums that are still zero.
      sum *= shrink;
      for (float& a : acc) a *= shrink;
      for (int j = 0; j < n; ++j) {
        const float e = std::exp(scores[static_cast<std::size_t>(j)] - max);
        sum += e;
        // The weight is rounded to bf16 like the other operands of the products, while the sum
        // takes it unrounded in fp32.
        const float p = bf16ToFloat(toBf16(e));
        for (int c = 0; c < W; ++c) acc[static_cast<std::size_t>(c)] += p * bf16ToFloat(vh[valueIndex(W, c0 + j, c)]);
      }
    }
    float* o = out + static_cast<std::size_t>(r - row0) * outStride;
    // Dividing once at the end suffices because acc and sum were rescaled by the same factors.
    for (int c = 0; c < W; ++c) o[c] = acc[static_cast<std::size_t>(c)] / sum;
  }
}

// Works from the unpacked rows, so neither a layout nor bf16 rounding affects its result.
void attention(const float* q, const float* k, const float* v, std::size_t stride, int frames, int width, float scale,
               float* out, std::size_t outStride) {
  std::vector<double> scores(static_cast<std::size_t>(frames));
  for (int r = 0; r < frames; ++r) {
    const float* qr = q + static_cast<std::size_t>(r) * stride;
    double max = -std::numeric_limits<double>::infinity();
    for (int t = 0; t < frames; ++t) {
      const float* kt = k + static_cast<std::size_t>(t) * stride;
      double s = 0.0;
      // Widening one factor makes the whole product double; a float product would be rounded
      // before it was added.
      for (int c = 0; c < width; ++c) s += static_cast<double>(qr[c]) * kt[c];
      scores[static_cast<std::size_t>(t)] = s * scale;
      max = std::max(max, s * scale);
    }
    double sum = 0.0;
    for (double& s : scores) sum += (s = std::exp(s - max));
    for (int c = 0; c < width; ++c) {
      double o = 0.0;
      for (int t = 0; t < frames; ++t)
        o +=
            scores[static_cast<std::size_t>(t)] * v[static_cast<std::size_t>(t) * stride + static_cast<std::size_t>(c)];
      out[static_cast<std::size_t>(r) * outStride + static_cast<std::size_t>(c)] = static_cast<float>(o / sum);
    }
  }
}

}  // namespace plain

}  // namespace quindle::platform::ml::kernels
