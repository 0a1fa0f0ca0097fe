#pragma once
// The Whisper audio encoder as a model: the dispatcher that runs a window through the convolutions, the
// layers and the final norm, choosing per step among the roads this processor and weight form allow.
// Each road lives in a source of its own: EncoderPlain.cpp (plain kernels: the reference, and processors
// without bf16 products), EncoderBf16.cpp (bf16 products and the bf16 attention kernel) and
// EncoderInt8.cpp (the 8-bit form's int8 products and attention).
// Re-entrant: each prediction takes its own scratch from the pool.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/Model.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Attention.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/whisper/ScratchPool.h"
#include "platform/ml/whisper/WhisperParameters.h"
#include "platform/ml/whisper/WhisperWeights.h"
#include "platform/ml/whisper/encoder/EncoderScratch.h"
#include "platform/ml/whisper/encoder/EncoderWeights.h"

namespace quindle::platform::ml::whisper {

// Query rows per attention work item: keeps a work item's score block (rows × frames) in cache-sized
// pieces and gives the pool enough items to balance even with few heads.
inline constexpr int kQueryBlock = 128;
// Query rows per bf16 attention work item: 20 heads × 47 blocks of a 1500-frame window balance on any
// thread count, and the kernel keeps a block's running outputs in L1.
inline constexpr int kAttendRows = 32;
// Query rows per fp32 attention work item: eight of the kernel's groups of six.
inline constexpr int kFp32AttendRows = 48;
// Query rows per int8 attention work item: twelve of the kernel's groups of four.
inline constexpr int kInt8AttendRows = 48;
// Mel frames per work item of the pass that turns the mel time-major.
inline constexpr std::size_t kMelFrameBlock = 64;
// Frames per work item of the final pass (layer norm and the turn to channel-major output).
inline constexpr std::size_t kOutputFrameBlock = 32;

class Encoder final : public Model {
 public:
  Encoder(ModelDescription description, const ModelConfiguration& config);

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override;

 private:
  // Scratch and the passes every road shares (Encoder.cpp).
  std::unique_ptr<EncoderScratch> makeScratch() const;
  void carveScratch(EncoderScratch& s, ScratchCarver& c) const;
  // The attention's inputs: frame t's queries, keys and values start at t · qkvStride() from these.
  float* queries(EncoderScratch& s) const { return s.qkv.data(); }
  float* keys(EncoderScratch& s) const { return s.qkv.data() + p_.dModel; }
  float* values(EncoderScratch& s) const { return s.qkv.data() + 2 * p_.dModel; }
  [[nodiscard]] std::size_t qkvStride() const { return 3 * static_cast<std::size_t>(p_.dModel); }
  [[nodiscard]] std::size_t rowScratchWidth() const;
  // The positional embedding of frame t in floats.
  void positionRow(int t, float* row) const;
  // An im2col row of a convolution of width 3 over `inputs` time-major input frames of `channels` each:
  // column c · 3 + j holds channel c of input frame first + j, zero past either end.
  static void convRow(const float* frames, int inputs, int channels, int first, float* row);
  // Room for the mel in time-major floats [2T, mels]: the attention's output rows, idle until the layers
  // run and large enough for every Whisper size.
  float* melFrames(EncoderScratch& s) const;
  std::span<float> rowScratch(EncoderScratch& s, int worker, int n) const;
  // Room for n im2col values: the feed-forward buffer, idle until the layers run (it is the larger for
  // every Whisper size, which spares a buffer as large as the model's widest activation).
  static float* im2col(EncoderScratch& s, std::size_t n);
  // The output array: the caller's backing, or the scratch's own once nobody holds the previous result.
  MultiArray outputArray(EncoderScratch& s, const PredictionOptions& options) const;
  void normRows(const float* x, const Norm& n, float* y, int rows, ThreadPool* pool) const;
  static void addInto(std::span<float> x, std::span<const float> y, ThreadPool* pool);
  const float* timeMajorMel(EncoderScratch& s, const MultiArray& mel, ThreadPool* pool) const;
  void addPositions(EncoderScratch& s, ThreadPool* pool) const;
  MultiArray finalOutput(EncoderScratch& s, const PredictionOptions& options, ThreadPool* pool) const;
  kernels::AttentionLayout attentionLayout(int frames) const { return {frames, p_.dModel / p_.encoderHeads}; }

  // The plain road (EncoderPlain.cpp).
  void firstConvolution(EncoderScratch& s, const float* frames, ThreadPool* pool) const;
  void secondConvolution(EncoderScratch& s, ThreadPool* pool) const;
  // The layer on the plain kernels (the reference, and processors without bf16 products).
  void block(EncoderScratch& s, const EncoderLayer& layer, const Linear& qkv, ThreadPool* pool) const;
  void attention(EncoderScratch& s, ThreadPool* pool) const;
  // The same attention on the fp32 attention kernel: each head's keys transposed and its values gathered
  // once per layer, then each work item runs one head for one block of queries, reading the queries where
  // the projection wrote them, with no row of scores written out. Every group of queries reads all of its
  // head's keys and values: gathered, they are a few hundred kilobytes in the second-level cache rather
  // than a line on each of 1500 pages.
  void attentionFp32(EncoderScratch& s, ThreadPool* pool) const;

  // The bf16 road (EncoderBf16.cpp).
  void firstConvolutionBf16(EncoderScratch& s, const float* frames, ThreadPool* pool) const;
  void secondConvolutionBf16(EncoderScratch& s, ThreadPool* pool) const;
  // Whether both convolutions run as bf16 products with their im2col rows made inside the products, in the
  // bf16 feed-forward rows (idle until the layers run).
  bool bf16Convolutions(const EncoderScratch& s) const;
  // Rows [b, e) of a convolution's im2col made in the worker's scratch and turned to bf16 in s.hidden16, as
  // the product's tiles ask for them: no float im2col is written and read again, and the product needs no
  // bf16 copy of its rows of its own (faulted in page by page on one thread at a process's first window).
  void bf16ConvRows(EncoderScratch& s, const float* frames, int channels, int stride, std::size_t b, std::size_t e,
                    int worker) const;
  // The layer on bf16 products: the layer norms and the attention write the products' bf16 rows tile by
  // tile inside the products that read them, the first feed-forward product hands the second its GELU rows
  // in bf16, and the attention's output projection and the second feed-forward product add into the
  // residual stream themselves.
  void blockBf16(EncoderScratch& s, const EncoderLayer& layer, const Linear& qkv, ThreadPool* pool) const;
  // Frames [b, e) of the residual stream layer-normed into the products' bf16 rows, each normed in the
  // worker's scratch row and converted while in cache.
  void normBf16(EncoderScratch& s, const Norm& n, std::size_t b, std::size_t e, int worker) const;
  // The same attention with bf16 operands and fp32 sums, on the attention kernel: each head's queries,
  // keys and values are laid out once per layer, then each work item runs one head for one block of
  // queries with no score row ever written out.
  void attentionBf16(EncoderScratch& s, ThreadPool* pool) const;
  // Frames [t0, t1) of every head into the attention kernel's layouts, from their q/k/v rows (frame t0's
  // at `rows`, one every qkvStride()); t0 starts a key block.
  void packHeads(EncoderScratch& s, const float* rows, int t0, int t1) const;
  void attendHeads(EncoderScratch& s, ThreadPool* pool) const;

  // The int8 road (EncoderInt8.cpp).
  void firstConvolutionInt8(EncoderScratch& s, const float* frames, ThreadPool* pool) const;
  void secondConvolutionInt8(EncoderScratch& s, ThreadPool* pool) const;
  // Rows [b, e) of a convolution's im2col (output frame t reads from input frame stride · t − 1) made in
  // the worker's scratch and quantized into s.hidden: no float im2col is written, zeroed or read again.
  void quantizedConvRows(EncoderScratch& s, const float* frames, int channels, int stride, std::size_t b, std::size_t e,
                         int worker) const;
  // The layer on int8 products: the layer norms write their rows quantized (tile by tile inside the
  // products that read them, as the attention's output is quantized), the attention's output and
  // the second feed-forward product are added into the residual stream by the products' own rescaling,
  // and the first feed-forward product hands the second its GELU rows quantized.
  void blockInt8(EncoderScratch& s, const EncoderLayer& layer, const Linear& qkv, ThreadPool* pool) const;
  // Frames [b, e) of the residual stream layer-normed and quantized into the int8 products' rows.
  void normQuantized(EncoderScratch& s, const Norm& n, std::size_t b, std::size_t e, int worker) const;
  // The 8-bit form's attention in integers: the key and value columns scaled by their peaks over all frames
  // (each worker's in s.columnPeaks), then every head's queries, keys and values rounded into the kernel's
  // layouts frame block by frame block, then each work item runs one head for one block of queries.
  void attentionInt8(EncoderScratch& s, ThreadPool* pool) const;

  const kernels::KernelSet& kernels_;
  WhisperParameters p_;
  std::shared_ptr<const EncoderWeights> weights_;
  bool bf16Attention_ = false;
  bool fp32Attention_ = false;  // the fp32 attention kernel rather than matrix products and a softmax
  bool int8Attention_ = false;  // the 8-bit form's attention in integers
  bool bf16Products_ = false;   // every product on the packed bf16 form
  // The shared weights under the names the computation reads them by.
  const Linear &conv1_, &conv2_;
  const kernels::WeightMatrix& positions_;
  const std::vector<EncoderLayer>& layers_;
  const std::vector<QkvProjection>& qkv_;
  const Norm& finalNorm_;
  mutable ScratchPool<EncoderScratch> scratch_;
};

}  // namespace quindle::platform::ml::whisper
