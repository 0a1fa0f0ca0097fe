/*
 * Runs one encoder layer and the two convolutions that come before the layers, sharing out rows or
 * heads over the thread pool. The first convolution leaves its output in s.qkv; the second reads
 * it there and writes s.x, the residual stream that block then updates in place. In block, the
 * fused projection overwrites s.qkv, one of three attention routes turns it into s.att, and the
 * output projection returns through s.h to s.x. Both convolutions must therefore be done, in
 * order, before the first layer.
 */
#include "platform/ml/whisper/encoder/Encoder.h"

#include <algorithm>
#include <cmath>

#include "platform/ml/kernels/Elementwise.h"

namespace quindle::platform::ml::whisper {

// The layer on the plain kernels (the reference, and processors without bf16 products).
void Encoder::block(EncoderScratch& s, const EncoderLayer& layer, const Linear& qkv, ThreadPool* pool) const {
  const int T = s.computedFrames;
  // The normed rows go to s.h, not back into s.x, because the sum after the attention needs the
  // residual stream as it was.
  normRows(s.x.data(), layer.attnNorm, s.h.data(), T, pool);
  applyLinear(kernels_, pool, qkv, s.h.data(), T, s.qkv.data());
  if (bf16Attention_) {
    attentionBf16(s, pool);
  } else {
    attention(s, pool);
  }
  // s.h can be overwritten here: its normed rows were last needed by the projection into s.qkv.
  applyLinear(kernels_, pool, layer.attn.out, s.att.data(), T, s.h.data());
  addInto(s.x, s.h, pool);

  normRows(s.x.data(), layer.ffnNorm, s.h.data(), T, pool);
  applyLinear(kernels_, pool, layer.fc1, s.h.data(), T, s.ffn.data(), kernels::Epilogue::gelu);
  applyLinear(kernels_, pool, layer.fc2, s.ffn.data(), T, s.h.data());
  addInto(s.x, s.h, pool);
}

void Encoder::attention(EncoderScratch& s, ThreadPool* pool) const {
  if (fp32Attention_) {
    attentionFp32(s, pool);
    return;
  }
  const int T = s.computedFrames, D = p_.dModel, H = p_.encoderHeads, hd = D / H;
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  // Rounded up, so the last block may be short: if kQueryBlock were 64, 1500 frames would make 24
  // blocks, the last with 28 rows.
  const int blocks = (T + kQueryBlock - 1) / kQueryBlock;
  const std::size_t ld = qkvStride();
  pool->parallelFor(static_cast<std::size_t>(H * blocks), [&](std::size_t b, std::size_t e, int worker) {
    // Items running at once must not share scores, so each worker has its own kQueryBlock by T
    // area, overwritten by its next item.
    float* scores = s.scores.data() + static_cast<std::size_t>(worker) * kQueryBlock * T;
    for (std::size_t item = b; item < e; ++item) {
      // Items count through one head's blocks before the next head: with 24 blocks, item 50 is
      // head 2, block 2.
      const int h = static_cast<int>(item) / blocks, row0 = static_cast<int>(item) % blocks * kQueryBlock;
      const int rows = std::min(kQueryBlock, T - row0);
      kernels::GemmArgs g;
      g.m = rows;
      g.n = T;
      g.k = hd;
      // Stepping by ld from column h * hd reads one head straight out of the fused rows, without a
      // copy.
      g.a = queries(s) + static_cast<std::size_t>(row0) * ld + h * hd;
      g.lda = static_cast<std::int64_t>(ld);
      g.b = keys(s) + h * hd;
      g.ldb = static_cast<std::int64_t>(ld);
      g.transposeB = true;
      g.c = scores;
      g.ldc = T;
      g.alpha = scale;
      kernels_.gemm(g);
      // Each query's row is normalized over all T keys, after the scale was applied in the
      // product.
      for (int r = 0; r < rows; ++r) kernels::softmax(scores + static_cast<std::size_t>(r) * T, T);
      kernels::GemmArgs o;
      o.m = rows;
      o.n = hd;
      o.k = T;
      o.a = scores;
      o.lda = T;
      o.b = values(s) + h * hd;
      o.ldb = static_cast<std::int64_t>(ld);
      // Each item writes only its own rows and its head's hd columns, so no lock is needed and the
      // heads end up side by side.
      o.c = s.att.data() + static_cast<std::size_t>(row0) * D + h * hd;
      o.ldc = D;
      kernels_.gemm(o);
    }
  });
}

// The same attention on the fp32 attention kernel: each head's keys transposed and its values gathered
// once per layer, then each work item runs one head for one block of queries, reading the queries where
// the projection wrote them, with no row of scores written out. Every group of queries reads all of its
// head's keys and values: gathered, they are a few hundred kilobytes in the second-level cache rather
// than a line on each of 1500 pages.
void Encoder::attentionFp32(EncoderScratch& s, ThreadPool* pool) const {
  const int T = s.computedFrames, D = p_.dModel, H = p_.encoderHeads, hd = D / H;
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  const std::size_t ld = qkvStride(), head = kernels::transposedKeyElements(T, hd);
  const int frameBlocks = (T + kernels::kAttentionKeyBlock - 1) / kernels::kAttentionKeyBlock;
  pool->parallelFor(static_cast<std::size_t>(H * frameBlocks), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t item = b; item < e; ++item) {
      const int h = static_cast<int>(item) / frameBlocks,
                t0 = static_cast<int>(item) % frameBlocks * kernels::kAttentionKeyBlock;
      const int t1 = std::min(T, t0 + kernels::kAttentionKeyBlock);
      const std::size_t column = static_cast<std::size_t>(h * hd);
      kernels::transposeKeys(keys(s) + static_cast<std::size_t>(t0) * ld + column, ld, T, hd, t0, t1,
                             s.keysT.data() + static_cast<std::size_t>(h) * head);
      // Values are packed without gaps: with T = 1500 and hd = 64, head 2's frame 10 starts at (2
      // * 1500 + 10) * 64 = 192640.
      for (int t = t0; t < t1; ++t)
        std::copy_n(values(s) + static_cast<std::size_t>(t) * ld + column, hd,
                    s.valuesH.data() + static_cast<std::size_t>(h) * static_cast<std::size_t>(T * hd) +
                        static_cast<std::size_t>(t * hd));
    }
  });
  const int blocks = (T + kFp32AttendRows - 1) / kFp32AttendRows;
  // Kept as a second pass because every item here reads its head's keys and values for all T
  // frames, which several items above fill.
  pool->parallelFor(static_cast<std::size_t>(H * blocks), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t item = b; item < e; ++item) {
      const int h = static_cast<int>(item) / blocks, row0 = static_cast<int>(item) % blocks * kFp32AttendRows;
      const std::size_t column = static_cast<std::size_t>(h * hd);
      kernels::attendFp32(queries(s) + static_cast<std::size_t>(row0) * ld + column, ld,
                          s.keysT.data() + static_cast<std::size_t>(h) * head,
                          s.valuesH.data() + static_cast<std::size_t>(h) * static_cast<std::size_t>(T * hd),
                          static_cast<std::size_t>(hd), T, hd, scale, std::min(kFp32AttendRows, T - row0),
                          s.att.data() + static_cast<std::size_t>(row0) * D + column, static_cast<std::size_t>(D));
    }
  });
}

// The convolutions as products over float im2col rows.
void Encoder::firstConvolution(EncoderScratch& s, const float* frames, ThreadPool* pool) const {
  const int T2 = 2 * s.computedFrames, M = p_.melBins;
  float* cols = im2col(s, static_cast<std::size_t>(T2) * M * 3);
  pool->parallelFor(static_cast<std::size_t>(T2), [&](std::size_t b, std::size_t e, int) {
    // Row t takes the three frames from t - 1, so the first and last windows reach one frame
    // outside the input.
    for (std::size_t t = b; t < e; ++t) convRow(frames, T2, M, static_cast<int>(t) - 1, cols + t * M * 3);
  });
  applyLinear(kernels_, pool, conv1_, cols, T2, s.qkv.data(), kernels::Epilogue::gelu);
}

void Encoder::secondConvolution(EncoderScratch& s, ThreadPool* pool) const {
  const int T = s.computedFrames, T2 = 2 * T, D = p_.dModel;
  float* cols = im2col(s, static_cast<std::size_t>(T) * D * 3);
  pool->parallelFor(static_cast<std::size_t>(T), [&](std::size_t b, std::size_t e, int) {
    // Starting at 2t - 1 halves the frame count: with T = 1500 the last row covers frames 2997 to
    // 2999, so only row 0 reaches outside.
    for (std::size_t t = b; t < e; ++t) convRow(s.qkv.data(), T2, D, 2 * static_cast<int>(t) - 1, cols + t * D * 3);
  });
  applyLinear(kernels_, pool, conv2_, cols, T, s.x.data(), kernels::Epilogue::gelu);
}

}  // namespace quindle::platform::ml::whisper
