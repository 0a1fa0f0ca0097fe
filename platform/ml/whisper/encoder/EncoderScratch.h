#pragma once
// The encoder's working memory for one prediction: every buffer a window needs, laid out once in one
// mapping and reused from window to window (a pool hands each prediction its own).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/MultiArray.h"
#include "platform/ml/WeightBuffer.h"
#include "platform/ml/kernels/Int8Linear.h"

namespace quindle::platform::ml::whisper {

struct EncoderScratch {
  // The frames this prediction computes: the window's, or a warm-up's few (PredictionOptions::warmUpFrames).
  int computedFrames = 0;
  // Every buffer below but the two fallbacks lies in this one mapping in huge pages: made on first use,
  // 4 KiB pages cost a large encoder's first window tens of thousands of page faults (half a second on
  // one thread), huge pages a few dozen. The memory comes zeroed from the system, as a vector's would.
  WeightBuffer memory;
  std::vector<float> im2col;  // im2col of either convolution, when it does not fit in ffn (unused then)
  std::vector<float> frames;  // the mel in time-major frames, when they do not fit in att (unused then)
  std::span<float> x;         // [T, d] residual stream
  std::span<float> h;         // [T, d] normed
  // [T, 3d]: each frame's queries, keys and values side by side, as the fused projection writes them;
  // before the layers, the first convolution's output [2T, d] (which the layers never need), so the two
  // share their memory.
  std::span<float> qkv;
  std::span<float> att;  // [T, d]
  std::span<float> ffn;  // [T, ffn]
  // The bf16 products' inputs: the normed rows [T, d] and the feed-forward's hidden rows [T, ffn].
  std::span<std::uint16_t> normed, hidden16;
  std::span<float> rowScratch;  // per worker: one row of the widest the row passes need (2T or 3d)
  std::span<float> scores;      // the fp32 attention on matrix products, per worker: [kQueryBlock, T]
  std::span<float> keysT;       // the fp32 attention kernel: each head's keys transposed (kernels/Attention.h)
  std::span<float> valuesH;     // and its values [T, hd], one head after another
  // The bf16 attention: each head's queries, keys and values in the kernel's layouts (kernels/Attention.h).
  std::span<std::uint16_t> qh, kh, vh;
  // The int8 attention: each head's rounded queries, keys and values and their scales
  // (kernels/Int8Attention.h).
  std::span<std::uint8_t> q8;
  std::span<std::int8_t> k8;
  std::span<std::int16_t> v16;
  std::span<float> queryScales, valueScales, keyColumnScales;
  std::span<std::int32_t> keyOffsets;
  std::span<float> columnPeaks;  // per worker: the peaks of the key and value columns so far [2d]
  // The int8 products' inputs: a normed or attended row [T, d], the feed-forward's hidden rows [T, ffn]
  // (before the layers, conv2's im2col rows [T, 3d]).
  kernels::QuantizedRows rows, hidden;
  MultiArray output;
};

// Hands out spans one after another, each on a cache line of its own; without memory it only counts the
// bytes, so that one pass sizes the mapping and a second one lays the spans out in it.
struct ScratchCarver {
  std::byte* base = nullptr;
  std::size_t bytes = 0;

  template <class T>
  void take(std::span<T>& span, std::size_t count) {
    if (base != nullptr) span = {reinterpret_cast<T*>(base + bytes), count};
    bytes += (count * sizeof(T) + 63) / 64 * 64;
  }
};

}  // namespace quindle::platform::ml::whisper
