#include "platform/ml/whisper/encoder/Encoder.h"

#include <algorithm>
#include <cmath>

#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Attention.h"

namespace quindle::platform::ml::whisper {

// Rows [b, e) of a convolution's im2col (output frame t reads from input frame stride · t − 1) made in
// the worker's scratch and quantized into s.hidden: no float im2col is written, zeroed or read again.
void Encoder::quantizedConvRows(EncoderScratch& s, const float* frames, int channels, int stride, std::size_t b,
                                std::size_t e, int worker) const {
  const std::span<float> row = rowScratch(s, worker, 3 * channels);
  for (std::size_t t = b; t < e; ++t) {
    convRow(frames, 2 * s.computedFrames, channels, stride * static_cast<int>(t) - 1, row.data());
    s.hidden.scales[t] = kernels::quantizeRow(row.data(), s.hidden.row(static_cast<int>(t)), row.size());
  }
}

// The layer on int8 products: the layer norms write their rows quantized (tile by tile inside the
// products that read them, as the attention's output is quantized), the attention's output and
// the second feed-forward product are added into the residual stream by the products' own rescaling,
// and the first feed-forward product hands the second its GELU rows quantized.
void Encoder::blockInt8(EncoderScratch& s, const EncoderLayer& layer, const Linear& qkv, ThreadPool* pool) const {
  const int T = s.computedFrames, D = p_.dModel;
  auto product = [&](const Linear& l, const kernels::QuantizedRows& in, kernels::Epilogue e, kernels::Int8Output out,
                     const kernels::RowPrologue* prologue) {
    l.packed->int8()->apply(in, l.bias.empty() ? nullptr : l.bias.data(), e, out, pool, prologue);
  };
  // The row passes run tile by tile inside the products that read their rows.
  s.rows.resize(T, D);
  auto attnNormRows = [&](std::size_t b, std::size_t e, int worker) { normQuantized(s, layer.attnNorm, b, e, worker); };
  const kernels::RowPrologue attnNorm = attnNormRows;
  if (bf16Attention_) {
    // The product hands its rows to the attention's layouts while they are in cache: no float copy of
    // the queries, keys and values is written to be read again, and no loop of its own packs them.
    auto packRows = [&](const float* rows, std::size_t b, std::size_t e, int) {
      packHeads(s, rows, static_cast<int>(b), static_cast<int>(e));
    };
    const kernels::RowSink pack = packRows;
    product(qkv, s.rows, kernels::Epilogue::none, {nullptr, false, nullptr, &pack}, &attnNorm);
    attendHeads(s, pool);
  } else if (int8Attention_) {
    // The product writes its rows where the attention reads them and hands them over there while they
    // are in cache: the key and value columns' peaks are taken then, not in passes of their own over
    // every frame.
    const std::size_t width = 3 * static_cast<std::size_t>(D);
    std::fill(s.columnPeaks.begin(), s.columnPeaks.end(), 0.0f);
    auto peakRows = [&](const float* rows, std::size_t b, std::size_t e, int worker) {
      float* peaks = s.columnPeaks.data() + static_cast<std::size_t>(worker) * 2 * D;
      for (std::size_t t = b; t < e; ++t) kernels::foldInt8ColumnPeaks(rows + (t - b) * width + D, 2 * D, peaks);
    };
    const kernels::RowSink peak = peakRows;
    product(qkv, s.rows, kernels::Epilogue::none, {s.qkv.data(), false, nullptr, &peak}, &attnNorm);
    attentionInt8(s, pool);
  } else {
    product(qkv, s.rows, kernels::Epilogue::none, {s.qkv.data()}, &attnNorm);
    attention(s, pool);
  }
  auto attendedRows = [&](std::size_t b, std::size_t e, int) {
    for (std::size_t t = b; t < e; ++t)
      s.rows.scales[t] =
          kernels::quantizeRow(s.att.data() + t * D, s.rows.row(static_cast<int>(t)), static_cast<std::size_t>(D));
  };
  const kernels::RowPrologue attended = attendedRows;
  product(layer.attn.out, s.rows, kernels::Epilogue::none, {s.x.data(), true}, &attended);

  auto ffnNormRows = [&](std::size_t b, std::size_t e, int worker) { normQuantized(s, layer.ffnNorm, b, e, worker); };
  const kernels::RowPrologue ffnNorm = ffnNormRows;
  product(layer.fc1, s.rows, kernels::Epilogue::gelu, {nullptr, false, &s.hidden}, &ffnNorm);
  product(layer.fc2, s.hidden, kernels::Epilogue::none, {s.x.data(), true}, nullptr);
}

// Frames [b, e) of the residual stream layer-normed and quantized into the int8 products' rows.
void Encoder::normQuantized(EncoderScratch& s, const Norm& n, std::size_t b, std::size_t e, int worker) const {
  const int D = p_.dModel;
  float* normed = rowScratch(s, worker, D).data();
  for (std::size_t t = b; t < e; ++t) {
    kernels::layerNorm(s.x.data() + t * D, n.gamma.data(), n.beta.data(), normed, D);
    s.rows.scales[t] = kernels::quantizeRow(normed, s.rows.row(static_cast<int>(t)), static_cast<std::size_t>(D));
  }
}

// The 8-bit form's attention in integers: the key and value columns scaled by their peaks over all frames
// (each worker's in s.columnPeaks), then every head's queries, keys and values rounded into the kernel's
// layouts frame block by frame block, then each work item runs one head for one block of queries.
void Encoder::attentionInt8(EncoderScratch& s, ThreadPool* pool) const {
  const int T = s.computedFrames, D = p_.dModel, H = p_.encoderHeads, hd = D / H;
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  const kernels::AttentionLayout layout = attentionLayout(s.computedFrames);
  const kernels::BytePairs form = kernels::int8AttentionForm();
  const std::size_t ld = qkvStride(), head = layout.headElements(),
                    padded = static_cast<std::size_t>(layout.paddedFrames());
  auto arrays = [&](int h) {
    const std::size_t at = static_cast<std::size_t>(h) * head, frames = static_cast<std::size_t>(h) * padded;
    return kernels::Int8AttentionHead{s.q8.data() + at,
                                      s.queryScales.data() + frames,
                                      s.k8.data() + at,
                                      s.keyOffsets.data() + frames,
                                      s.v16.data() + at,
                                      s.valueScales.data() + static_cast<std::size_t>(h) * hd,
                                      s.keyColumnScales.data() + static_cast<std::size_t>(h) * hd};
  };
  float* peaks = s.columnPeaks.data();
  for (int worker = 1; worker < pool->threadCount(); ++worker) {
    const float* other = s.columnPeaks.data() + static_cast<std::size_t>(worker) * 2 * D;
    for (int c = 0; c < 2 * D; ++c) peaks[c] = std::max(peaks[c], other[c]);
  }
  kernels::int8ColumnScalesOf(peaks, D, s.keyColumnScales.data());
  kernels::int8ColumnScalesOf(peaks + D, D, s.valueScales.data());
  // Every head of a block of frames in turn: a thread reads whole rows one after another, where a head's
  // frames one after another read a few lines of each row 15 KB apart.
  const int frameBlocks = (T + kernels::kAttentionKeyBlock - 1) / kernels::kAttentionKeyBlock;
  pool->parallelFor(static_cast<std::size_t>(H * frameBlocks), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t item = b; item < e; ++item) {
      const int h = static_cast<int>(item) % H, t0 = static_cast<int>(item) / H * kernels::kAttentionKeyBlock;
      const int t1 = std::min(T, t0 + kernels::kAttentionKeyBlock);
      const std::size_t at = static_cast<std::size_t>(t0) * ld + static_cast<std::size_t>(h * hd);
      kernels::packInt8AttentionRows(layout, form, queries(s) + at, keys(s) + at, values(s) + at, ld, scale, t0, t1,
                                     arrays(h));
    }
  });
  const int blocks = (T + kInt8AttendRows - 1) / kInt8AttendRows;
  pool->parallelFor(static_cast<std::size_t>(H * blocks), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t item = b; item < e; ++item) {
      const int h = static_cast<int>(item) / blocks, row0 = static_cast<int>(item) % blocks * kInt8AttendRows;
      kernels::attendInt8(layout, form, arrays(h), row0, std::min(kInt8AttendRows, T - row0),
                          s.att.data() + static_cast<std::size_t>(row0) * D + static_cast<std::size_t>(h * hd),
                          static_cast<std::size_t>(D));
    }
  });
}

// Each tile's im2col rows are made and quantized inside the product (quantizedConvRows).
void Encoder::firstConvolutionInt8(EncoderScratch& s, const float* frames, ThreadPool* pool) const {
  const int T2 = 2 * s.computedFrames, M = p_.melBins;
  s.hidden.resize(T2, 3 * M);
  auto conv1Rows = [&](std::size_t b, std::size_t e, int worker) { quantizedConvRows(s, frames, M, 1, b, e, worker); };
  const kernels::RowPrologue prologue = conv1Rows;
  conv1_.packed->int8()->apply(s.hidden, conv1_.bias.empty() ? nullptr : conv1_.bias.data(), kernels::Epilogue::gelu,
                               {s.qkv.data()}, pool, &prologue);
}

// The positions join each tile's finished rows on their way into the residual stream.
void Encoder::secondConvolutionInt8(EncoderScratch& s, ThreadPool* pool) const {
  const int T = s.computedFrames, D = p_.dModel;
  s.hidden.resize(T, 3 * D);
  auto conv2Rows = [&](std::size_t b, std::size_t e, int worker) {
    quantizedConvRows(s, s.qkv.data(), D, 2, b, e, worker);
  };
  const kernels::RowPrologue prologue = conv2Rows;
  auto withPositions = [&](const float* rows, std::size_t b, std::size_t e, int worker) {
    const std::span<float> position = rowScratch(s, worker, D);
    for (std::size_t t = b; t < e; ++t) {
      positionRow(static_cast<int>(t), position.data());
      const float* row = rows + (t - b) * static_cast<std::size_t>(D);
      for (int c = 0; c < D; ++c) s.x[t * D + c] = row[c] + position[static_cast<std::size_t>(c)];
    }
  };
  const kernels::RowSink sink = withPositions;
  conv2_.packed->int8()->apply(s.hidden, conv2_.bias.empty() ? nullptr : conv2_.bias.data(), kernels::Epilogue::gelu,
                               {nullptr, false, nullptr, &sink}, pool, &prologue);
}

}  // namespace quindle::platform::ml::whisper
