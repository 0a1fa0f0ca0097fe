#include "platform/ml/whisper/encoder/Encoder.h"

#include <algorithm>
#include <cmath>

#include "platform/ml/kernels/Elementwise.h"

namespace quindle::platform::ml::whisper {

// Whether both convolutions run as bf16 products with their im2col rows made inside the products, in the
// bf16 feed-forward rows (idle until the layers run).
bool Encoder::bf16Convolutions(const EncoderScratch& s) const {
  const std::size_t T = static_cast<std::size_t>(p_.sourcePositions);
  return bf16Products_ && conv1_.packed && conv2_.packed && conv1_.packed->int8() == nullptr &&
         conv2_.packed->int8() == nullptr && 2 * T * 3 * static_cast<std::size_t>(p_.melBins) <= s.hidden16.size() &&
         T * 3 * static_cast<std::size_t>(p_.dModel) <= s.hidden16.size();
}

// Rows [b, e) of a convolution's im2col made in the worker's scratch and turned to bf16 in s.hidden16, as
// the product's tiles ask for them: no float im2col is written and read again, and the product needs no
// bf16 copy of its rows of its own (faulted in page by page on one thread at a process's first window).
void Encoder::bf16ConvRows(EncoderScratch& s, const float* frames, int channels, int stride, std::size_t b,
                           std::size_t e, int worker) const {
  const std::span<float> row = rowScratch(s, worker, 3 * channels);
  for (std::size_t t = b; t < e; ++t) {
    convRow(frames, 2 * s.computedFrames, channels, stride * static_cast<int>(t) - 1, row.data());
    kernels::floatToBf16(row.data(), s.hidden16.data() + t * row.size(), row.size());
  }
}

// The layer on bf16 products: the layer norms and the attention write the products' bf16 rows tile by
// tile inside the products that read them, the first feed-forward product hands the second its GELU rows
// in bf16, and the attention's output projection and the second feed-forward product add into the
// residual stream themselves.
void Encoder::blockBf16(EncoderScratch& s, const EncoderLayer& layer, const Linear& qkv, ThreadPool* pool) const {
  const int T = s.computedFrames;
  auto bias = [](const Linear& l) { return l.bias.empty() ? nullptr : l.bias.data(); };
  auto attnNormRows = [&](std::size_t b, std::size_t e, int worker) { normBf16(s, layer.attnNorm, b, e, worker); };
  const kernels::RowPrologue attnNorm = attnNormRows;
  qkv.packed->applyBf16(s.normed.data(), T, bias(qkv), kernels::Epilogue::none, {s.qkv.data()}, pool, &attnNorm);
  // The attention kernel takes heads of its own width only; other widths keep the fp32 attention.
  if (bf16Attention_) {
    attentionBf16(s, pool);
  } else {
    attention(s, pool);
  }
  // The attention's rows go to bf16 tile by tile in the normed rows, which the projection above is done with.
  auto attendedRows = [&](std::size_t b, std::size_t e, int) {
    const std::size_t D = static_cast<std::size_t>(p_.dModel);
    kernels::floatToBf16(s.att.data() + b * D, s.normed.data() + b * D, (e - b) * D);
  };
  const kernels::RowPrologue attended = attendedRows;
  layer.attn.out.packed->applyBf16(s.normed.data(), T, bias(layer.attn.out), kernels::Epilogue::none,
                                   {s.x.data(), true}, pool, &attended);

  auto ffnNormRows = [&](std::size_t b, std::size_t e, int worker) { normBf16(s, layer.ffnNorm, b, e, worker); };
  const kernels::RowPrologue ffnNorm = ffnNormRows;
  layer.fc1.packed->applyBf16(s.normed.data(), T, bias(layer.fc1), kernels::Epilogue::gelu,
                              {nullptr, false, s.hidden16.data()}, pool, &ffnNorm);
  layer.fc2.packed->applyBf16(s.hidden16.data(), T, bias(layer.fc2), kernels::Epilogue::none, {s.x.data(), true}, pool);
}

// Frames [b, e) of the residual stream layer-normed into the products' bf16 rows, each normed in the
// worker's scratch row and converted while in cache.
void Encoder::normBf16(EncoderScratch& s, const Norm& n, std::size_t b, std::size_t e, int worker) const {
  const int D = p_.dModel;
  float* row = rowScratch(s, worker, D).data();
  for (std::size_t t = b; t < e; ++t) {
    kernels::layerNorm(s.x.data() + t * D, n.gamma.data(), n.beta.data(), row, D);
    kernels::floatToBf16(row, s.normed.data() + t * D, static_cast<std::size_t>(D));
  }
}

// The same attention with bf16 operands and fp32 sums, on the attention kernel: each head's queries,
// keys and values are laid out once per layer, then each work item runs one head for one block of
// queries with no score row ever written out.
void Encoder::attentionBf16(EncoderScratch& s, ThreadPool* pool) const {
  const int T = s.computedFrames;
  const int frameBlocks = (T + kernels::kAttentionKeyBlock - 1) / kernels::kAttentionKeyBlock;
  pool->parallelFor(static_cast<std::size_t>(frameBlocks), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t block = b; block < e; ++block) {
      const int t0 = static_cast<int>(block) * kernels::kAttentionKeyBlock;
      packHeads(s, queries(s) + static_cast<std::size_t>(t0) * qkvStride(), t0,
                std::min(T, t0 + kernels::kAttentionKeyBlock));
    }
  });
  attendHeads(s, pool);
}

// Frames [t0, t1) of every head into the attention kernel's layouts, from their q/k/v rows (frame t0's
// at `rows`, one every qkvStride()); t0 starts a key block.
void Encoder::packHeads(EncoderScratch& s, const float* rows, int t0, int t1) const {
  const int D = p_.dModel, H = p_.encoderHeads, hd = D / H;
  const kernels::AttentionLayout layout = attentionLayout(s.computedFrames);
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  const std::size_t head = layout.headElements();
  for (int h = 0; h < H; ++h) {
    const std::size_t column = static_cast<std::size_t>(h) * static_cast<std::size_t>(hd),
                      at = head * static_cast<std::size_t>(h);
    kernels::packAttentionRows(layout, rows + column, rows + D + column, rows + 2 * D + column, qkvStride(), scale, t0,
                               t1, s.qh.data() + at, s.kh.data() + at, s.vh.data() + at);
  }
}

void Encoder::attendHeads(EncoderScratch& s, ThreadPool* pool) const {
  const int T = s.computedFrames, D = p_.dModel, H = p_.encoderHeads, hd = D / H;
  const kernels::AttentionLayout layout = attentionLayout(s.computedFrames);
  const std::size_t head = layout.headElements();
  const int blocks = (T + kAttendRows - 1) / kAttendRows;
  pool->parallelFor(static_cast<std::size_t>(H * blocks), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t item = b; item < e; ++item) {
      const int h = static_cast<int>(item) / blocks, row0 = static_cast<int>(item) % blocks * kAttendRows;
      kernels::attend(layout, s.qh.data() + h * head, s.kh.data() + h * head, s.vh.data() + h * head, row0,
                      std::min(kAttendRows, T - row0),
                      s.att.data() + static_cast<std::size_t>(row0) * D + static_cast<std::size_t>(h) * hd,
                      static_cast<std::size_t>(D));
    }
  });
}

void Encoder::firstConvolutionBf16(EncoderScratch& s, const float* frames, ThreadPool* pool) const {
  const int T2 = 2 * s.computedFrames, M = p_.melBins;
  auto conv1Rows = [&](std::size_t b, std::size_t e, int worker) { bf16ConvRows(s, frames, M, 1, b, e, worker); };
  const kernels::RowPrologue prologue = conv1Rows;
  conv1_.packed->applyBf16(s.hidden16.data(), T2, conv1_.bias.empty() ? nullptr : conv1_.bias.data(),
                           kernels::Epilogue::gelu, {s.qkv.data()}, pool, &prologue);
}

void Encoder::secondConvolutionBf16(EncoderScratch& s, ThreadPool* pool) const {
  const int T = s.computedFrames, D = p_.dModel;
  auto conv2Rows = [&](std::size_t b, std::size_t e, int worker) { bf16ConvRows(s, s.qkv.data(), D, 2, b, e, worker); };
  const kernels::RowPrologue prologue = conv2Rows;
  conv2_.packed->applyBf16(s.hidden16.data(), T, conv2_.bias.empty() ? nullptr : conv2_.bias.data(),
                           kernels::Epilogue::gelu, {s.x.data()}, pool, &prologue);
}

}  // namespace quindle::platform::ml::whisper
