#include "platform/ml/whisper/WhisperEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>

#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/WeightBuffer.h"
#include "platform/ml/kernels/Attention.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Attention.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/whisper/ScratchPool.h"
#include "platform/ml/whisper/StoredPacking.h"
#include "platform/ml/whisper/WhisperParameters.h"
#include "platform/ml/whisper/WhisperWeights.h"

namespace quindle::platform::ml::whisper {

namespace {

// Query rows per attention work item: keeps a work item's score block (rows × frames) in cache-sized
// pieces and gives the pool enough items to balance even with few heads.
constexpr int kQueryBlock = 128;
// Query rows per bf16 attention work item: 20 heads × 47 blocks of a 1500-frame window balance on any
// thread count, and the kernel keeps a block's running outputs in L1.
constexpr int kAttendRows = 32;
// Query rows per fp32 attention work item: eight of the kernel's groups of six.
constexpr int kFp32AttendRows = 48;
// Query rows per int8 attention work item: twelve of the kernel's groups of four.
constexpr int kInt8AttendRows = 48;
// Mel frames per work item of the pass that turns the mel time-major.
constexpr std::size_t kMelFrameBlock = 64;
// Frames per work item of the final pass (layer norm and the turn to channel-major output).
constexpr std::size_t kOutputFrameBlock = 32;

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

// Everything the encoder reads from its weights file, in the form its products take. Read-only once
// built, so models loaded from the same file share one set.
// One layer's query, key and value weights as one [3d, d] matrix, rows in that order, so that one product
// makes a frame's queries, keys and values side by side. The key projection has no bias: zeros there.
struct QkvProjection {
  Linear qkv;
  // The three matrices' stored values one after the other (with their 8-bit scales), for the products
  // that read the stored form each time; emptied once a packed copy holds the weight.
  std::vector<std::byte> values;
  std::vector<float> scales;
};

std::size_t weightElementBytes(kernels::WeightType t) {
  switch (t) {
    case kernels::WeightType::f32:
      return 4;
    case kernels::WeightType::s8:
      return 1;
    default:
      return 2;
  }
}

std::vector<float> fusedBias(const Attention& a) {
  std::vector<float> bias;
  for (const Linear* l : {&a.q, &a.k, &a.v}) {
    if (l->bias.empty()) {
      bias.insert(bias.end(), static_cast<std::size_t>(l->w.rows), 0.0f);
    } else {
      bias.insert(bias.end(), l->bias.begin(), l->bias.end());
    }
  }
  return bias;
}

QkvProjection fuseQkv(const Attention& a) {
  const kernels::WeightMatrix* parts[] = {&a.q.w, &a.k.w, &a.v.w};
  const int rows = a.q.w.rows, cols = a.q.w.cols;
  bool same = true;
  for (const auto* m : parts) same = same && m->type == a.q.w.type && m->scaleBlock == a.q.w.scaleBlock;
  // Mixed stored forms are widened to floats; one form is copied as it is.
  const kernels::WeightType type = same ? a.q.w.type : kernels::WeightType::f32;
  const std::size_t bytes = weightElementBytes(type), rowBytes = bytes * static_cast<std::size_t>(cols);
  QkvProjection f;
  f.values.resize(3 * static_cast<std::size_t>(rows) * rowBytes);
  std::byte* out = f.values.data();
  for (const auto* m : parts) {
    for (int r = 0; r < rows; ++r, out += rowBytes) {
      if (same) {
        const std::size_t at = static_cast<std::size_t>(r * m->stride) * bytes;
        std::memcpy(out, static_cast<const std::byte*>(m->data) + at, rowBytes);
      } else {
        for (int c = 0; c < cols; ++c) {
          const float v = kernels::ref::weightAt(*m, r, c);
          std::memcpy(out + 4 * static_cast<std::size_t>(c), &v, 4);
        }
      }
    }
    if (type == kernels::WeightType::s8) {
      const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(m->scaleBlocks());
      f.scales.insert(f.scales.end(), m->scales, m->scales + n);
    }
  }
  f.qkv.w = {f.values.data(),
             type,
             3 * rows,
             cols,
             cols,
             f.scales.empty() ? nullptr : f.scales.data(),
             type == kernels::WeightType::s8 ? a.q.w.scaleBlock : 0};
  f.qkv.bias = fusedBias(a);
  return f;
}

// The fused projection without a fused copy of the stored values: the packed product is made from the
// three matrices where they are stored (see packStacked).
QkvProjection unfusedQkv(const Attention& a) {
  QkvProjection f;
  f.qkv.w = {nullptr, a.q.w.type, 3 * a.q.w.rows, a.q.w.cols, a.q.w.cols, nullptr, 0};
  f.qkv.bias = fusedBias(a);
  return f;
}

// Whether the layer's projections go into one packed product straight from where they are stored: a fused
// copy of a large encoder's stored values is a third of a gigabyte written, read once and freed again.
// 8-bit values are read as stored at every bf16 product, so they keep the fused copy.
bool packsStacked(const Attention& a, bool int8Products, bool referenceKernels) {
  if (referenceKernels) return false;
  const kernels::WeightType t = a.q.w.type;
  if (a.k.w.type != t || a.v.w.type != t || a.k.w.cols != a.q.w.cols || a.v.w.cols != a.q.w.cols) return false;
  return int8Products ? kernels::int8ProductsAvailable()
                      : t != kernels::WeightType::s8 && kernels::packedProductsAvailable();
}

struct EncoderWeights {
  std::shared_ptr<const Safetensors> file;
  std::shared_ptr<const WeightStore> store;
  Linear conv1, conv2;
  kernels::WeightMatrix positions;
  std::vector<EncoderLayer> layers;
  std::vector<QkvProjection> qkv;  // per layer; the layers' own q, k and v are not read
  Norm finalNorm;
  bool int8Products = false;  // every matrix prepared for int8 products
};

// The widened 8-bit form reads its stored values at every product; the others hold their own copy, so the
// fused values and the mapped pages they came from are no longer needed.
void releaseFusedSources(QkvProjection& f, const Attention& a) {
  if (!f.qkv.packed || f.qkv.w.type == kernels::WeightType::s8) return;
  f.values = std::vector<std::byte>();
  f.scales = std::vector<float>();
  f.qkv.w.data = nullptr;
  for (const Linear* m : {&a.q, &a.k, &a.v})
    if (m->w.type != kernels::WeightType::s8)
      releaseMappedPages(m->w.data, weightElementBytes(m->w.type) * static_cast<std::size_t>(m->w.rows * m->w.stride));
}

// Packs the three matrices into the fused product where they are stored; falls back on the fused copy
// should the products turn out not to run here after all.
void packStacked(QkvProjection& f, const Attention& a, bool int8Products, WeightBuffer* scratch) {
  const kernels::WeightMatrix parts[] = {a.q.w, a.k.w, a.v.w};
  f.qkv.packed =
      int8Products ? kernels::PackedLinear::makeInt8(parts, scratch) : kernels::PackedLinear::make(parts, scratch);
  if (!f.qkv.packed) {
    std::vector<float> bias = std::move(f.qkv.bias);
    f = fuseQkv(a);
    f.qkv.bias = std::move(bias);
  }
}

// `folder`: the compiled model's, where the packed weights are stored for the next load (empty: nowhere).
std::shared_ptr<const EncoderWeights> loadEncoderWeights(const WeightsLocation& where, const WhisperParameters& p,
                                                         bool referenceKernels, const std::filesystem::path& folder) {
  auto w = std::make_shared<EncoderWeights>();
  // The 8-bit form runs int8 products where the processor has them: their weights are quantized per
  // output channel from the 16-bit tensors, so the reader leaves those as they are.
  w->int8Products = p.weightForm == "int8" && !referenceKernels && kernels::int8ProductsAvailable();
  WeightReader r(Safetensors::open(where.file), where.prefix,
                 p.weightForm == "int8" && !w->int8Products ? WeightForm::int8 : WeightForm::float16, p.weightBlock);
  const int D = p.dModel, M = p.melBins;
  w->conv1 = Linear{r.matrix("encoder.conv1.weight", D, M * 3, 3), r.vector("encoder.conv1.bias", D), nullptr};
  w->conv2 = Linear{r.matrix("encoder.conv2.weight", D, D * 3, 3), r.vector("encoder.conv2.bias", D), nullptr};
  w->positions = r.matrix("encoder.embed_positions.weight", p.sourcePositions, D, 1, false, true);
  for (int l = 0; l < p.encoderLayers; ++l) {
    const std::string n = "encoder.layers." + std::to_string(l) + ".";
    EncoderLayer layer;
    layer.attnNorm = r.norm(n + "self_attn_layer_norm", D);
    layer.attn = r.attention(n + "self_attn", D);
    layer.ffnNorm = r.norm(n + "final_layer_norm", D);
    layer.fc1 = r.linear(n + "fc1", p.encoderFfn, D, true);
    layer.fc2 = r.linear(n + "fc2", D, p.encoderFfn, true);
    w->qkv.push_back(packsStacked(layer.attn, w->int8Products, referenceKernels) ? unfusedQkv(layer.attn)
                                                                                 : fuseQkv(layer.attn));
    w->layers.push_back(std::move(layer));
  }
  w->finalNorm = r.norm("encoder.layer_norm", D);
  w->file = r.file();
  w->store = r.store();
  if (!referenceKernels) {
    const auto pack = w->int8Products ? packForInt8Products : packForManyRows;
    // Each weight is converted on one thread; the weights go to every thread of the pool at once.
    std::vector<Linear*> layers{&w->conv1, &w->conv2};
    for (auto& layer : w->layers)
      for (Linear* l : {&layer.attn.out, &layer.fc1, &layer.fc2}) layers.push_back(l);
    for (QkvProjection& f : w->qkv) layers.push_back(&f.qkv);
    // The pool's threads must not throw: the first failure is kept and thrown once every weight is done.
    std::mutex failureMutex;
    std::exception_ptr failure;
    const std::size_t count[] = {layers.size()};
    const std::size_t firstQkv = layers.size() - w->qkv.size();
    ThreadPool& pool = *ThreadPool::shared();
    const std::optional<StoredPacking> stored = storedPacking(folder, "whisper-encoder", p, where, w->int8Products);
    if (stored && restorePacked(*stored, layers, w->int8Products, pool)) {
      // The stored matrices were never read; the fused copies made for the products that read them are
      // not needed either.
      for (std::size_t i = 0; i < w->qkv.size(); ++i) releaseFusedSources(w->qkv[i], w->layers[i].attn);
      return w;
    }
    // One plain copy on its way into the layout per thread, reused from weight to weight: a fresh one for
    // each would fault in and clear its pages again every time.
    std::vector<WeightBuffer> scratch(static_cast<std::size_t>(pool.threadCount()));
    pool.parallelStages(count, [&](int, std::size_t i, int worker) {
      WeightBuffer* own = &scratch[static_cast<std::size_t>(worker)];
      try {
        if (i < firstQkv) {
          pack(*layers[i], own);
        } else {
          // Its sources are let go as soon as the fused copy exists, so the peak holds one layer's extra copy
          // per thread rather than the whole encoder's.
          QkvProjection& f = w->qkv[i - firstQkv];
          const Attention& a = w->layers[i - firstQkv].attn;
          if (f.qkv.w.data == nullptr) packStacked(f, a, w->int8Products, own);
          if (f.qkv.w.data != nullptr) {
            f.qkv.packed =
                w->int8Products ? kernels::PackedLinear::makeInt8(f.qkv.w) : kernels::PackedLinear::make(f.qkv.w);
          }
          releaseFusedSources(f, a);
        }
      } catch (...) {
        const std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    if (stored) storePacked(*stored, layers, pool);
  }
  return w;
}

WhisperParameters encoderParameters(const ModelDescription& d) {
  WhisperParameters p = WhisperParameters::parse(d.parametersJson, "whisper-encoder");
  checkFeatures(d, encoderInputs(p), encoderOutputs(p));
  if (!d.weights) throw ModelError("the description names no weights file");
  return p;
}

class WhisperEncoder final : public Model {
 public:
  WhisperEncoder(ModelDescription description, const ModelConfiguration& config)
      : Model(std::move(description), config),
        kernels_(config.referenceKernels ? kernels::referenceKernels() : kernels::bestKernels()),
        p_(encoderParameters(modelDescription())),
        weights_(sharedWeights<EncoderWeights>(
            "whisper-encoder", p_, *modelDescription().weights, config.referenceKernels,
            [this](const WeightsLocation& where, const WhisperParameters& p, bool referenceKernels) {
              return loadEncoderWeights(where, p, referenceKernels, modelDescription().folder);
            })),
        bf16Attention_(!config.referenceKernels && kernels::fastAttentionAvailable(p_.dModel / p_.encoderHeads)),
        fp32Attention_(!config.referenceKernels && !bf16Attention_ &&
                       kernels::fastFp32AttentionAvailable(p_.dModel / p_.encoderHeads)),
        int8Attention_(weights_->int8Products && !config.referenceKernels && !bf16Attention_ &&
                       kernels::int8AttentionAvailable(p_.dModel / p_.encoderHeads)),
        bf16Products_(!weights_->int8Products && !weights_->qkv.empty() && weights_->qkv.front().qkv.packed != nullptr),
        conv1_(weights_->conv1),
        conv2_(weights_->conv2),
        positions_(weights_->positions),
        layers_(weights_->layers),
        qkv_(weights_->qkv),
        finalNorm_(weights_->finalNorm),
        scratch_([this] { return makeScratch(); }) {}

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override {
    auto s = scratch_.take();
    const MultiArray mel = *input.featureValue("melspectrogram_features");
    ThreadPool* pool = &this->pool();
    // A warm-up needs to touch what a window touches, not to compute it. It runs the convolutions and the
    // first layer over the whole window, so that every buffer, product and kernel set-up a window uses is
    // made at a window's size (the layers all have the same shapes), and the other layers over the frames
    // its audio fills alone: a few hundredths of a window's work rather than all of it.
    const bool warmUp = options.warmUpFrames > 0 && options.warmUpFrames < p_.sourcePositions;
    s->computedFrames = p_.sourcePositions;
    const int T = s->computedFrames, T2 = 2 * T, D = p_.dModel, M = p_.melBins;

    // The mel in time-major floats, each thread writing whole frames, so that an im2col row reads three
    // consecutive frames and no two threads write one cache line.
    float* frames = melFrames(*s);
    const std::size_t frameBlocks = (static_cast<std::size_t>(T2) + kMelFrameBlock - 1) / kMelFrameBlock;
    pool->parallelFor(frameBlocks, [&](std::size_t b, std::size_t e, int worker) {
      const std::span<float> run = rowScratch(*s, worker, kMelFrameBlock);
      for (std::size_t block = b; block < e; ++block) {
        const int t0 = static_cast<int>(block * kMelFrameBlock),
                  n = std::min(static_cast<int>(kMelFrameBlock), T2 - t0);
        for (int c = 0; c < M; ++c) {
          const std::int64_t at = mel.offsetOf({0, c, 0, t0});
          if (mel.strides()[3] == 1 && mel.dataType() == DataType::float16) {
            kernels_.halfToFloat(reinterpret_cast<const std::uint16_t*>(mel.data<Float16>() + at), run.data(),
                                 static_cast<std::size_t>(n));
          } else if (mel.strides()[3] == 1 && mel.dataType() == DataType::float32) {
            std::copy_n(mel.data<float>() + at, n, run.data());
          } else {
            for (int t = 0; t < n; ++t)
              run[static_cast<std::size_t>(t)] = static_cast<float>(mel.valueAtOffset(mel.offsetOf({0, c, 0, t0 + t})));
          }
          for (int t = 0; t < n; ++t)
            frames[static_cast<std::size_t>(t0 + t) * static_cast<std::size_t>(M) + static_cast<std::size_t>(c)] =
                run[static_cast<std::size_t>(t)];
        }
      }
    });

    // conv1 (k 3, pad 1) as a product over im2col rows: column c * 3 + j holds mel[c][t + j - 1].
    if (conv1_.packed && conv1_.packed->int8() != nullptr) {
      // Each tile's im2col rows are made and quantized inside the product (quantizedConvRows).
      s->hidden.resize(T2, 3 * M);
      auto conv1Rows = [&](std::size_t b, std::size_t e, int worker) {
        quantizedConvRows(*s, frames, M, 1, b, e, worker);
      };
      const kernels::RowPrologue prologue = conv1Rows;
      conv1_.packed->int8()->apply(s->hidden, conv1_.bias.empty() ? nullptr : conv1_.bias.data(),
                                   kernels::Epilogue::gelu, {s->qkv.data()}, pool, &prologue);
    } else if (bf16Convolutions(*s)) {
      auto conv1Rows = [&](std::size_t b, std::size_t e, int worker) { bf16ConvRows(*s, frames, M, 1, b, e, worker); };
      const kernels::RowPrologue prologue = conv1Rows;
      conv1_.packed->applyBf16(s->hidden16.data(), T2, conv1_.bias.empty() ? nullptr : conv1_.bias.data(),
                               kernels::Epilogue::gelu, {s->qkv.data()}, pool, &prologue);
    } else {
      float* cols = im2col(*s, static_cast<std::size_t>(T2) * M * 3);
      pool->parallelFor(static_cast<std::size_t>(T2), [&](std::size_t b, std::size_t e, int) {
        for (std::size_t t = b; t < e; ++t) convRow(frames, T2, M, static_cast<int>(t) - 1, cols + t * M * 3);
      });
      applyLinear(kernels_, pool, conv1_, cols, T2, s->qkv.data(), kernels::Epilogue::gelu);
    }

    // conv2 (k 3, stride 2, pad 1): output frame t reads input frames 2t - 1, 2t, 2t + 1.
    if (conv2_.packed && conv2_.packed->int8() != nullptr) {
      s->hidden.resize(T, 3 * D);
      auto conv2Rows = [&](std::size_t b, std::size_t e, int worker) {
        quantizedConvRows(*s, s->qkv.data(), D, 2, b, e, worker);
      };
      const kernels::RowPrologue prologue = conv2Rows;
      // The positions join each tile's finished rows on their way into the residual stream.
      auto withPositions = [&](const float* rows, std::size_t b, std::size_t e, int worker) {
        const std::span<float> position = rowScratch(*s, worker, D);
        for (std::size_t t = b; t < e; ++t) {
          positionRow(static_cast<int>(t), position.data());
          const float* row = rows + (t - b) * static_cast<std::size_t>(D);
          for (int c = 0; c < D; ++c) s->x[t * D + c] = row[c] + position[static_cast<std::size_t>(c)];
        }
      };
      const kernels::RowSink sink = withPositions;
      conv2_.packed->int8()->apply(s->hidden, conv2_.bias.empty() ? nullptr : conv2_.bias.data(),
                                   kernels::Epilogue::gelu, {nullptr, false, nullptr, &sink}, pool, &prologue);
    } else {
      if (bf16Convolutions(*s)) {
        auto conv2Rows = [&](std::size_t b, std::size_t e, int worker) {
          bf16ConvRows(*s, s->qkv.data(), D, 2, b, e, worker);
        };
        const kernels::RowPrologue prologue = conv2Rows;
        conv2_.packed->applyBf16(s->hidden16.data(), T, conv2_.bias.empty() ? nullptr : conv2_.bias.data(),
                                 kernels::Epilogue::gelu, {s->x.data()}, pool, &prologue);
      } else {
        float* cols = im2col(*s, static_cast<std::size_t>(T) * D * 3);
        pool->parallelFor(static_cast<std::size_t>(T), [&](std::size_t b, std::size_t e, int) {
          for (std::size_t t = b; t < e; ++t)
            convRow(s->qkv.data(), T2, D, 2 * static_cast<int>(t) - 1, cols + t * D * 3);
        });
        applyLinear(kernels_, pool, conv2_, cols, T, s->x.data(), kernels::Epilogue::gelu);
      }
      pool->parallelFor(static_cast<std::size_t>(T), [&](std::size_t b, std::size_t e, int worker) {
        const std::span<float> position = rowScratch(*s, worker, D);
        for (std::size_t t = b; t < e; ++t) {
          positionRow(static_cast<int>(t), position.data());
          for (int c = 0; c < D; ++c) s->x[t * D + c] += position[static_cast<std::size_t>(c)];
        }
      });
    }

    for (std::size_t l = 0; l < layers_.size(); ++l) {
      if (warmUp && l == 1) s->computedFrames = options.warmUpFrames;
      if (weights_->int8Products) {
        blockInt8(*s, layers_[l], qkv_[l].qkv, pool);
      } else if (bf16Products_) {
        blockBf16(*s, layers_[l], qkv_[l].qkv, pool);
      } else {
        block(*s, layers_[l], qkv_[l].qkv, pool);
      }
    }

    // The final layer norm, then [T, d] time-major → [1, d, 1, T] channel-major in 16-bit floats, a block
    // of frames at a time while its normed rows are in cache: each thread reads whole rows and writes
    // runs of each channel, instead of every thread reading every row a column at a time.
    if (warmUp) s->computedFrames = options.warmUpFrames;
    const int computed = s->computedFrames;
    float* x = s->x.data();
    MultiArray out = outputArray(*s, options);
    const bool halfRows = out.dataType() == DataType::float16 && out.strides()[3] == 1;
    const std::size_t outputBlocks = (static_cast<std::size_t>(computed) + kOutputFrameBlock - 1) / kOutputFrameBlock;
    pool->parallelFor(outputBlocks, [&](std::size_t b, std::size_t e, int worker) {
      const std::span<float> run = rowScratch(*s, worker, kOutputFrameBlock);
      for (std::size_t block = b; block < e; ++block) {
        const int t0 = static_cast<int>(block * kOutputFrameBlock),
                  n = std::min(static_cast<int>(kOutputFrameBlock), computed - t0);
        for (int t = t0; t < t0 + n; ++t) {
          float* row = x + static_cast<std::size_t>(t) * static_cast<std::size_t>(D);
          kernels::layerNorm(row, finalNorm_.gamma.data(), finalNorm_.beta.data(), row, D);
        }
        for (int c = 0; c < D; ++c) {
          const float* column =
              x + static_cast<std::size_t>(t0) * static_cast<std::size_t>(D) + static_cast<std::size_t>(c);
          if (halfRows) {
            for (int t = 0; t < n; ++t)
              run[static_cast<std::size_t>(t)] = column[static_cast<std::size_t>(t) * static_cast<std::size_t>(D)];
            kernels_.floatToHalf(run.data(),
                                 reinterpret_cast<std::uint16_t*>(out.data<Float16>() + out.offsetOf({0, c, 0, t0})),
                                 static_cast<std::size_t>(n));
          } else {
            for (int t = 0; t < n; ++t)
              out.setValueAtOffset(out.offsetOf({0, c, 0, t0 + t}),
                                   column[static_cast<std::size_t>(t) * static_cast<std::size_t>(D)]);
          }
        }
      }
    });
    // A warm-up's frames past those it computed hold zeros, never what an earlier window left there.
    for (int c = 0; c < D && computed < T; ++c) {
      if (halfRows) {
        std::fill_n(out.data<Float16>() + out.offsetOf({0, c, 0, computed}), T - computed, Float16(0.0f));
      } else {
        for (int t = computed; t < T; ++t) out.setValueAtOffset(out.offsetOf({0, c, 0, t}), 0.0);
      }
    }
    auto provider = std::make_unique<DictionaryFeatureProvider>();
    provider->set("encoder_output_embeds", out);
    return provider;
  }

 private:
  std::unique_ptr<EncoderScratch> makeScratch() const {
    auto s = std::make_unique<EncoderScratch>();
    ScratchCarver count;
    carveScratch(*s, count);
    s->memory = WeightBuffer(count.bytes);
    ScratchCarver lay{static_cast<std::byte*>(s->memory.data())};
    carveScratch(*s, lay);
    return s;
  }

  void carveScratch(EncoderScratch& s, ScratchCarver& c) const {
    const std::size_t T = static_cast<std::size_t>(p_.sourcePositions), D = static_cast<std::size_t>(p_.dModel);
    c.take(s.qkv, 3 * T * D);
    for (auto* v : {&s.x, &s.h, &s.att}) c.take(*v, T * D);
    c.take(s.ffn, T * static_cast<std::size_t>(p_.encoderFfn));
    const std::size_t workers = static_cast<std::size_t>(pool().threadCount());
    c.take(s.rowScratch, workers * rowScratchWidth());
    if (bf16Products_) {
      c.take(s.normed, T * D);
      c.take(s.hidden16, T * static_cast<std::size_t>(p_.encoderFfn));
    }
    const std::size_t heads = static_cast<std::size_t>(p_.encoderHeads);
    if (bf16Attention_) {
      for (auto* v : {&s.qh, &s.kh, &s.vh}) c.take(*v, heads * attentionLayout(p_.sourcePositions).headElements());
    } else if (int8Attention_) {
      const kernels::AttentionLayout layout = attentionLayout(p_.sourcePositions);
      const std::size_t elements = heads * layout.headElements(),
                        frames = heads * static_cast<std::size_t>(layout.paddedFrames());
      c.take(s.q8, elements);
      c.take(s.k8, elements);
      c.take(s.v16, elements);
      c.take(s.queryScales, frames);
      c.take(s.keyOffsets, frames);
      c.take(s.valueScales, D);
      c.take(s.keyColumnScales, D);
      c.take(s.columnPeaks, workers * 2 * D);
    } else if (fp32Attention_) {
      c.take(s.keysT, static_cast<std::size_t>(p_.encoderHeads) *
                          kernels::transposedKeyElements(p_.sourcePositions, p_.dModel / p_.encoderHeads));
      c.take(s.valuesH, T * D);
    } else {
      c.take(s.scores, workers * kQueryBlock * T);
    }
  }

  // The attention's inputs: frame t's queries, keys and values start at t · qkvStride() from these.
  float* queries(EncoderScratch& s) const { return s.qkv.data(); }
  float* keys(EncoderScratch& s) const { return s.qkv.data() + p_.dModel; }
  float* values(EncoderScratch& s) const { return s.qkv.data() + 2 * p_.dModel; }
  [[nodiscard]] std::size_t qkvStride() const { return 3 * static_cast<std::size_t>(p_.dModel); }

  [[nodiscard]] std::size_t rowScratchWidth() const {
    return std::max({static_cast<std::size_t>(2 * p_.sourcePositions), static_cast<std::size_t>(3 * p_.dModel),
                     static_cast<std::size_t>(3 * p_.melBins), kMelFrameBlock, kOutputFrameBlock});
  }

  // The positional embedding of frame t in floats.
  void positionRow(int t, float* row) const {
    if (positions_.type == kernels::WeightType::f16) {
      kernels_.halfToFloat(
          static_cast<const std::uint16_t*>(positions_.data) + static_cast<std::int64_t>(t) * positions_.stride, row,
          static_cast<std::size_t>(p_.dModel));
    } else {
      for (int c = 0; c < p_.dModel; ++c) row[c] = kernels::ref::weightAt(positions_, t, c);
    }
  }

  // An im2col row of a convolution of width 3 over `inputs` time-major input frames of `channels` each:
  // column c · 3 + j holds channel c of input frame first + j, zero past either end.
  static void convRow(const float* frames, int inputs, int channels, int first, float* row) {
    for (int j = 0; j < 3; ++j) {
      const int in = first + j;
      if (in < 0 || in >= inputs) {
        for (int c = 0; c < channels; ++c) row[c * 3 + j] = 0.0f;
        continue;
      }
      const float* src = frames + static_cast<std::size_t>(in) * static_cast<std::size_t>(channels);
      for (int c = 0; c < channels; ++c) row[c * 3 + j] = src[c];
    }
  }

  // Rows [b, e) of a convolution's im2col (output frame t reads from input frame stride · t − 1) made in
  // the worker's scratch and quantized into s.hidden: no float im2col is written, zeroed or read again.
  void quantizedConvRows(EncoderScratch& s, const float* frames, int channels, int stride, std::size_t b, std::size_t e,
                         int worker) const {
    const std::span<float> row = rowScratch(s, worker, 3 * channels);
    for (std::size_t t = b; t < e; ++t) {
      convRow(frames, 2 * s.computedFrames, channels, stride * static_cast<int>(t) - 1, row.data());
      s.hidden.scales[t] = kernels::quantizeRow(row.data(), s.hidden.row(static_cast<int>(t)), row.size());
    }
  }

  // Whether both convolutions run as bf16 products with their im2col rows made inside the products, in the
  // bf16 feed-forward rows (idle until the layers run).
  bool bf16Convolutions(const EncoderScratch& s) const {
    const std::size_t T = static_cast<std::size_t>(p_.sourcePositions);
    return bf16Products_ && conv1_.packed && conv2_.packed && conv1_.packed->int8() == nullptr &&
           conv2_.packed->int8() == nullptr && 2 * T * 3 * static_cast<std::size_t>(p_.melBins) <= s.hidden16.size() &&
           T * 3 * static_cast<std::size_t>(p_.dModel) <= s.hidden16.size();
  }

  // Rows [b, e) of a convolution's im2col made in the worker's scratch and turned to bf16 in s.hidden16, as
  // the product's tiles ask for them: no float im2col is written and read again, and the product needs no
  // bf16 copy of its rows of its own (faulted in page by page on one thread at a process's first window).
  void bf16ConvRows(EncoderScratch& s, const float* frames, int channels, int stride, std::size_t b, std::size_t e,
                    int worker) const {
    const std::span<float> row = rowScratch(s, worker, 3 * channels);
    for (std::size_t t = b; t < e; ++t) {
      convRow(frames, 2 * s.computedFrames, channels, stride * static_cast<int>(t) - 1, row.data());
      kernels::floatToBf16(row.data(), s.hidden16.data() + t * row.size(), row.size());
    }
  }

  // Room for the mel in time-major floats [2T, mels]: the attention's output rows, idle until the layers
  // run and large enough for every Whisper size.
  float* melFrames(EncoderScratch& s) const {
    const std::size_t n = 2 * static_cast<std::size_t>(p_.sourcePositions) * static_cast<std::size_t>(p_.melBins);
    if (n <= s.att.size()) return s.att.data();
    if (s.frames.size() < n) s.frames.resize(n);
    return s.frames.data();
  }

  std::span<float> rowScratch(EncoderScratch& s, int worker, int n) const {
    return {s.rowScratch.data() + static_cast<std::size_t>(worker) * rowScratchWidth(), static_cast<std::size_t>(n)};
  }

  // Room for n im2col values: the feed-forward buffer, idle until the layers run (it is the larger for
  // every Whisper size, which spares a buffer as large as the model's widest activation).
  static float* im2col(EncoderScratch& s, std::size_t n) {
    if (n <= s.ffn.size()) return s.ffn.data();
    s.im2col.resize(n);
    return s.im2col.data();
  }

  // The output array: the caller's backing, or the scratch's own once nobody holds the previous result.
  MultiArray outputArray(EncoderScratch& s, const PredictionOptions& options) const {
    if (auto it = options.outputBackings.find("encoder_output_embeds"); it != options.outputBackings.end())
      return it->second;
    if (s.output.isNull() || s.output.storageUseCount() > 1)
      s.output = MultiArray::uninitialized(encoderOutputs(p_)[0].shape, DataType::float16);
    return s.output;
  }

  // The layer on the plain kernels (the reference, and processors without bf16 products).
  void block(EncoderScratch& s, const EncoderLayer& layer, const Linear& qkv, ThreadPool* pool) const {
    const int T = s.computedFrames;
    normRows(s.x.data(), layer.attnNorm, s.h.data(), T, pool);
    applyLinear(kernels_, pool, qkv, s.h.data(), T, s.qkv.data());
    if (bf16Attention_) {
      attentionBf16(s, pool);
    } else {
      attention(s, pool);
    }
    applyLinear(kernels_, pool, layer.attn.out, s.att.data(), T, s.h.data());
    addInto(s.x, s.h, pool);

    normRows(s.x.data(), layer.ffnNorm, s.h.data(), T, pool);
    applyLinear(kernels_, pool, layer.fc1, s.h.data(), T, s.ffn.data(), kernels::Epilogue::gelu);
    applyLinear(kernels_, pool, layer.fc2, s.ffn.data(), T, s.h.data());
    addInto(s.x, s.h, pool);
  }

  // The layer on bf16 products: the layer norms and the attention write the products' bf16 rows tile by
  // tile inside the products that read them, the first feed-forward product hands the second its GELU rows
  // in bf16, and the attention's output projection and the second feed-forward product add into the
  // residual stream themselves.
  void blockBf16(EncoderScratch& s, const EncoderLayer& layer, const Linear& qkv, ThreadPool* pool) const {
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
    layer.fc2.packed->applyBf16(s.hidden16.data(), T, bias(layer.fc2), kernels::Epilogue::none, {s.x.data(), true},
                                pool);
  }

  // The layer on int8 products: the layer norms write their rows quantized (tile by tile inside the
  // products that read them, as the attention's output is quantized), the attention's output and
  // the second feed-forward product are added into the residual stream by the products' own rescaling,
  // and the first feed-forward product hands the second its GELU rows quantized.
  void blockInt8(EncoderScratch& s, const EncoderLayer& layer, const Linear& qkv, ThreadPool* pool) const {
    const int T = s.computedFrames, D = p_.dModel;
    auto product = [&](const Linear& l, const kernels::QuantizedRows& in, kernels::Epilogue e, kernels::Int8Output out,
                       const kernels::RowPrologue* prologue) {
      l.packed->int8()->apply(in, l.bias.empty() ? nullptr : l.bias.data(), e, out, pool, prologue);
    };
    // The row passes run tile by tile inside the products that read their rows.
    s.rows.resize(T, D);
    auto attnNormRows = [&](std::size_t b, std::size_t e, int worker) {
      normQuantized(s, layer.attnNorm, b, e, worker);
    };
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
  void normQuantized(EncoderScratch& s, const Norm& n, std::size_t b, std::size_t e, int worker) const {
    const int D = p_.dModel;
    float* normed = rowScratch(s, worker, D).data();
    for (std::size_t t = b; t < e; ++t) {
      kernels::layerNorm(s.x.data() + t * D, n.gamma.data(), n.beta.data(), normed, D);
      s.rows.scales[t] = kernels::quantizeRow(normed, s.rows.row(static_cast<int>(t)), static_cast<std::size_t>(D));
    }
  }

  // Frames [b, e) of the residual stream layer-normed into the products' bf16 rows, each normed in the
  // worker's scratch row and converted while in cache.
  void normBf16(EncoderScratch& s, const Norm& n, std::size_t b, std::size_t e, int worker) const {
    const int D = p_.dModel;
    float* row = rowScratch(s, worker, D).data();
    for (std::size_t t = b; t < e; ++t) {
      kernels::layerNorm(s.x.data() + t * D, n.gamma.data(), n.beta.data(), row, D);
      kernels::floatToBf16(row, s.normed.data() + t * D, static_cast<std::size_t>(D));
    }
  }

  void attention(EncoderScratch& s, ThreadPool* pool) const {
    if (fp32Attention_) {
      attentionFp32(s, pool);
      return;
    }
    const int T = s.computedFrames, D = p_.dModel, H = p_.encoderHeads, hd = D / H;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const int blocks = (T + kQueryBlock - 1) / kQueryBlock;
    const std::size_t ld = qkvStride();
    pool->parallelFor(static_cast<std::size_t>(H * blocks), [&](std::size_t b, std::size_t e, int worker) {
      float* scores = s.scores.data() + static_cast<std::size_t>(worker) * kQueryBlock * T;
      for (std::size_t item = b; item < e; ++item) {
        const int h = static_cast<int>(item) / blocks, row0 = static_cast<int>(item) % blocks * kQueryBlock;
        const int rows = std::min(kQueryBlock, T - row0);
        kernels::GemmArgs g;
        g.m = rows;
        g.n = T;
        g.k = hd;
        g.a = queries(s) + static_cast<std::size_t>(row0) * ld + h * hd;
        g.lda = static_cast<std::int64_t>(ld);
        g.b = keys(s) + h * hd;
        g.ldb = static_cast<std::int64_t>(ld);
        g.transposeB = true;
        g.c = scores;
        g.ldc = T;
        g.alpha = scale;
        kernels_.gemm(g);
        for (int r = 0; r < rows; ++r) kernels::softmax(scores + static_cast<std::size_t>(r) * T, T);
        kernels::GemmArgs o;
        o.m = rows;
        o.n = hd;
        o.k = T;
        o.a = scores;
        o.lda = T;
        o.b = values(s) + h * hd;
        o.ldb = static_cast<std::int64_t>(ld);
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
  void attentionFp32(EncoderScratch& s, ThreadPool* pool) const {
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
        for (int t = t0; t < t1; ++t)
          std::copy_n(values(s) + static_cast<std::size_t>(t) * ld + column, hd,
                      s.valuesH.data() + static_cast<std::size_t>(h) * static_cast<std::size_t>(T * hd) +
                          static_cast<std::size_t>(t * hd));
      }
    });
    const int blocks = (T + kFp32AttendRows - 1) / kFp32AttendRows;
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

  // The 8-bit form's attention in integers: the key and value columns scaled by their peaks over all frames
  // (each worker's in s.columnPeaks), then every head's queries, keys and values rounded into the kernel's
  // layouts frame block by frame block, then each work item runs one head for one block of queries.
  void attentionInt8(EncoderScratch& s, ThreadPool* pool) const {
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

  kernels::AttentionLayout attentionLayout(int frames) const { return {frames, p_.dModel / p_.encoderHeads}; }

  // The same attention with bf16 operands and fp32 sums, on the attention kernel: each head's queries,
  // keys and values are laid out once per layer, then each work item runs one head for one block of
  // queries with no score row ever written out.
  void attentionBf16(EncoderScratch& s, ThreadPool* pool) const {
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
  void packHeads(EncoderScratch& s, const float* rows, int t0, int t1) const {
    const int D = p_.dModel, H = p_.encoderHeads, hd = D / H;
    const kernels::AttentionLayout layout = attentionLayout(s.computedFrames);
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const std::size_t head = layout.headElements();
    for (int h = 0; h < H; ++h) {
      const std::size_t column = static_cast<std::size_t>(h) * static_cast<std::size_t>(hd),
                        at = head * static_cast<std::size_t>(h);
      kernels::packAttentionRows(layout, rows + column, rows + D + column, rows + 2 * D + column, qkvStride(), scale,
                                 t0, t1, s.qh.data() + at, s.kh.data() + at, s.vh.data() + at);
    }
  }

  void attendHeads(EncoderScratch& s, ThreadPool* pool) const {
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

  void normRows(const float* x, const Norm& n, float* y, int rows, ThreadPool* pool) const {
    const int D = p_.dModel;
    pool->parallelFor(static_cast<std::size_t>(rows), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t t = b; t < e; ++t) kernels::layerNorm(x + t * D, n.gamma.data(), n.beta.data(), y + t * D, D);
    });
  }

  static void addInto(std::span<float> x, std::span<const float> y, ThreadPool* pool) {
    pool->parallelFor(x.size(), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t i = b; i < e; ++i) x[i] += y[i];
    });
  }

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

}  // namespace

std::shared_ptr<Model> makeWhisperEncoder(ModelDescription description, const ModelConfiguration& config) {
  return std::make_shared<WhisperEncoder>(std::move(description), config);
}

}  // namespace quindle::platform::ml::whisper
