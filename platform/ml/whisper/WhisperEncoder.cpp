#include "platform/ml/whisper/WhisperEncoder.h"

#include <algorithm>
#include <cmath>

#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/whisper/ScratchPool.h"
#include "platform/ml/whisper/WhisperParameters.h"
#include "platform/ml/whisper/WhisperWeights.h"

namespace quindle::platform::ml::whisper {

namespace {

// Query rows per attention work item: keeps a work item's score block (rows × frames) in cache-sized
// pieces and gives the pool enough items to balance even with few heads.
constexpr int kQueryBlock = 128;

struct EncoderScratch {
  std::vector<float> cols;    // im2col of either convolution
  std::vector<float> conv1;   // [2T, d]
  std::vector<float> x;       // [T, d] residual stream
  std::vector<float> h;       // [T, d] normed
  std::vector<float> q, k, v, att;  // [T, d]
  std::vector<float> ffn;     // [T, ffn]
  std::vector<float> scores;  // per worker: [kQueryBlock, T]
  // The bf16 attention: queries, keys and values per head [H, T, hd]; per worker the probabilities
  // [kQueryBlock, T] and one block's output [kQueryBlock, hd].
  std::vector<std::uint16_t> qh, kh, vh, probs;
  std::vector<float> headOut;
  MultiArray output;
};

class WhisperEncoder final : public Model {
 public:
  WhisperEncoder(ModelDescription description, const ModelConfiguration& config)
      : Model(std::move(description), config),
        kernels_(config.referenceKernels ? kernels::referenceKernels() : kernels::bestKernels()),
        scratch_([this] { return makeScratch(); }) {
    const auto& d = modelDescription();
    p_ = WhisperParameters::parse(d.parametersJson, "whisper-encoder");
    checkFeatures(d, encoderInputs(p_), encoderOutputs(p_));
    if (!d.weights) throw ModelError("the description names no weights file");
    WeightReader r(Safetensors::open(d.weights->file), d.weights->prefix,
                   p_.weightForm == "int8" ? WeightForm::int8 : WeightForm::float16);
    const int D = p_.dModel, M = p_.melBins;
    conv1_ = Linear{r.matrix("encoder.conv1.weight", D, M * 3, 3), r.vector("encoder.conv1.bias", D), nullptr};
    conv2_ = Linear{r.matrix("encoder.conv2.weight", D, D * 3, 3), r.vector("encoder.conv2.bias", D), nullptr};
    positions_ = r.matrix("encoder.embed_positions.weight", p_.sourcePositions, D, 1, false, true);
    for (int l = 0; l < p_.encoderLayers; ++l) {
      const std::string n = "encoder.layers." + std::to_string(l) + ".";
      EncoderLayer layer;
      layer.attnNorm = r.norm(n + "self_attn_layer_norm", D);
      layer.attn = r.attention(n + "self_attn", D);
      layer.ffnNorm = r.norm(n + "final_layer_norm", D);
      layer.fc1 = r.linear(n + "fc1", p_.encoderFfn, D, true);
      layer.fc2 = r.linear(n + "fc2", D, p_.encoderFfn, true);
      layers_.push_back(std::move(layer));
    }
    finalNorm_ = r.norm("encoder.layer_norm", D);
    weights_ = r.file();
    store_ = r.store();
    bf16Attention_ = !config.referenceKernels && kernels::packedProductsAvailable();
    if (!config.referenceKernels) {
      packForManyRows(conv1_);
      packForManyRows(conv2_);
      for (auto& layer : layers_)
        for (Linear* l : {&layer.attn.q, &layer.attn.k, &layer.attn.v, &layer.attn.out, &layer.fc1, &layer.fc2})
          packForManyRows(*l);
    }
  }

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override {
    auto s = scratch_.take();
    const MultiArray mel = *input.featureValue("melspectrogram_features");
    ThreadPool* pool = &this->pool();
    const int T = p_.sourcePositions, T2 = 2 * T, D = p_.dModel, M = p_.melBins;

    // conv1 (k 3, pad 1) as a product over im2col rows: column c * 3 + j holds mel[c][t + j - 1].
    s->cols.assign(static_cast<std::size_t>(T2) * M * 3, 0.0f);
    pool->parallelFor(static_cast<std::size_t>(M), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t c = b; c < e; ++c) {
        for (int t = 0; t < T2; ++t) {
          const float v = static_cast<float>(mel.valueAtOffset(mel.offsetOf({0, static_cast<int>(c), 0, t})));
          for (int j = 0; j < 3; ++j) {
            const int row = t - j + 1;  // the output frame that reads input frame t through tap j
            if (row >= 0 && row < T2) s->cols[(static_cast<std::size_t>(row) * M + c) * 3 + j] = v;
          }
        }
      }
    });
    applyLinear(kernels_, pool, conv1_, s->cols.data(), T2, s->conv1.data(), kernels::Epilogue::gelu);

    // conv2 (k 3, stride 2, pad 1): output frame t reads input frames 2t - 1, 2t, 2t + 1.
    s->cols.assign(static_cast<std::size_t>(T) * D * 3, 0.0f);
    pool->parallelFor(static_cast<std::size_t>(T), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t t = b; t < e; ++t) {
        float* row = s->cols.data() + t * D * 3;
        for (int j = 0; j < 3; ++j) {
          const int in = 2 * static_cast<int>(t) + j - 1;
          if (in < 0 || in >= T2) continue;
          const float* src = s->conv1.data() + static_cast<std::size_t>(in) * D;
          for (int c = 0; c < D; ++c) row[c * 3 + j] = src[c];
        }
      }
    });
    applyLinear(kernels_, pool, conv2_, s->cols.data(), T, s->x.data(), kernels::Epilogue::gelu);
    pool->parallelFor(static_cast<std::size_t>(T), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t t = b; t < e; ++t)
        for (int c = 0; c < D; ++c) s->x[t * D + c] += kernels::ref::weightAt(positions_, static_cast<int>(t), c);
    });

    for (const auto& layer : layers_) block(*s, layer, pool);

    float* x = s->x.data();
    pool->parallelFor(static_cast<std::size_t>(T), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t t = b; t < e; ++t)
        kernels::layerNorm(x + t * D, finalNorm_.gamma.data(), finalNorm_.beta.data(), x + t * D, D);
    });

    MultiArray out = outputArray(*s, options);
    // [T, d] time-major → [1, d, 1, T] channel-major, in 16-bit floats.
    pool->parallelFor(static_cast<std::size_t>(D), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t c = b; c < e; ++c)
        for (int t = 0; t < T; ++t)
          out.setValueAtOffset(out.offsetOf({0, static_cast<int>(c), 0, t}), x[static_cast<std::size_t>(t) * D + c]);
    });
    auto provider = std::make_unique<DictionaryFeatureProvider>();
    provider->set("encoder_output_embeds", out);
    return provider;
  }

 private:
  std::unique_ptr<EncoderScratch> makeScratch() const {
    auto s = std::make_unique<EncoderScratch>();
    const std::size_t T = static_cast<std::size_t>(p_.sourcePositions), D = static_cast<std::size_t>(p_.dModel);
    s->conv1.resize(2 * T * D);
    for (auto* v : {&s->x, &s->h, &s->q, &s->k, &s->v, &s->att}) v->resize(T * D);
    s->ffn.resize(T * static_cast<std::size_t>(p_.encoderFfn));
    const std::size_t workers = static_cast<std::size_t>(pool().threadCount());
    if (bf16Attention_) {
      for (auto* v : {&s->qh, &s->kh, &s->vh}) v->resize(T * D);
      s->probs.resize(workers * kQueryBlock * T);
      s->headOut.resize(workers * kQueryBlock * D / static_cast<std::size_t>(p_.encoderHeads));
    }
    s->scores.resize(workers * kQueryBlock * T);
    return s;
  }

  // The output array: the caller's backing, or the scratch's own once nobody holds the previous result.
  MultiArray outputArray(EncoderScratch& s, const PredictionOptions& options) const {
    if (auto it = options.outputBackings.find("encoder_output_embeds"); it != options.outputBackings.end())
      return it->second;
    if (s.output.isNull() || s.output.storageUseCount() > 1)
      s.output = MultiArray::uninitialized(encoderOutputs(p_)[0].shape, DataType::float16);
    return s.output;
  }

  void block(EncoderScratch& s, const EncoderLayer& layer, ThreadPool* pool) const {
    const int T = p_.sourcePositions;
    normRows(s.x.data(), layer.attnNorm, s.h.data(), T, pool);
    applyLinear(kernels_, pool, layer.attn.q, s.h.data(), T, s.q.data());
    applyLinear(kernels_, pool, layer.attn.k, s.h.data(), T, s.k.data());
    applyLinear(kernels_, pool, layer.attn.v, s.h.data(), T, s.v.data());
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

  void attention(EncoderScratch& s, ThreadPool* pool) const {
    const int T = p_.sourcePositions, D = p_.dModel, H = p_.encoderHeads, hd = D / H;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const int blocks = (T + kQueryBlock - 1) / kQueryBlock;
    pool->parallelFor(static_cast<std::size_t>(H * blocks), [&](std::size_t b, std::size_t e, int worker) {
      float* scores = s.scores.data() + static_cast<std::size_t>(worker) * kQueryBlock * T;
      for (std::size_t item = b; item < e; ++item) {
        const int h = static_cast<int>(item) / blocks, row0 = static_cast<int>(item) % blocks * kQueryBlock;
        const int rows = std::min(kQueryBlock, T - row0);
        kernels::GemmArgs g;
        g.m = rows;
        g.n = T;
        g.k = hd;
        g.a = s.q.data() + static_cast<std::size_t>(row0) * D + h * hd;
        g.lda = D;
        g.b = s.k.data() + h * hd;
        g.ldb = D;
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
        o.b = s.v.data() + h * hd;
        o.ldb = D;
        o.c = s.att.data() + static_cast<std::size_t>(row0) * D + h * hd;
        o.ldc = D;
        kernels_.gemm(o);
      }
    });
  }

  // The same attention with bf16 operands and fp32 sums: each work item holds one head's scores for one
  // block of queries, never a whole score matrix.
  void attentionBf16(EncoderScratch& s, ThreadPool* pool) const {
    const int T = p_.sourcePositions, D = p_.dModel, H = p_.encoderHeads, hd = D / H;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const std::size_t HT = static_cast<std::size_t>(T) * hd;
    pool->parallelFor(static_cast<std::size_t>(T), [&](std::size_t b, std::size_t e, int worker) {
      float* tmp = s.scores.data() + static_cast<std::size_t>(worker) * kQueryBlock * T;
      for (std::size_t t = b; t < e; ++t) {
        const float* q = s.q.data() + t * D;
        for (int c = 0; c < D; ++c) tmp[c] = q[c] * scale;
        for (int h = 0; h < H; ++h) {
          const std::size_t at = h * HT + t * hd;
          kernels::floatToBf16(tmp + h * hd, s.qh.data() + at, static_cast<std::size_t>(hd));
          kernels::floatToBf16(s.k.data() + t * D + h * hd, s.kh.data() + at, static_cast<std::size_t>(hd));
          kernels::floatToBf16(s.v.data() + t * D + h * hd, s.vh.data() + at, static_cast<std::size_t>(hd));
        }
      }
    });
    const int blocks = (T + kQueryBlock - 1) / kQueryBlock;
    pool->parallelFor(static_cast<std::size_t>(H * blocks), [&](std::size_t b, std::size_t e, int worker) {
      float* scores = s.scores.data() + static_cast<std::size_t>(worker) * kQueryBlock * T;
      std::uint16_t* probs = s.probs.data() + static_cast<std::size_t>(worker) * kQueryBlock * T;
      float* out = s.headOut.data() + static_cast<std::size_t>(worker) * kQueryBlock * hd;
      for (std::size_t item = b; item < e; ++item) {
        const int h = static_cast<int>(item) / blocks, row0 = static_cast<int>(item) % blocks * kQueryBlock;
        const int rows = std::min(kQueryBlock, T - row0);
        kernels::bf16Gemm(rows, T, hd, s.qh.data() + h * HT + static_cast<std::size_t>(row0) * hd, s.kh.data() + h * HT,
                          true, scores);
        for (int r = 0; r < rows; ++r) kernels::softmax(scores + static_cast<std::size_t>(r) * T, T);
        kernels::floatToBf16(scores, probs, static_cast<std::size_t>(rows) * T);
        kernels::bf16Gemm(rows, hd, T, probs, s.vh.data() + h * HT, false, out);
        for (int r = 0; r < rows; ++r)
          std::copy_n(out + static_cast<std::size_t>(r) * hd, hd,
                      s.att.data() + static_cast<std::size_t>(row0 + r) * D + h * hd);
      }
    });
  }

  void normRows(const float* x, const Norm& n, float* y, int rows, ThreadPool* pool) const {
    const int D = p_.dModel;
    pool->parallelFor(static_cast<std::size_t>(rows), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t t = b; t < e; ++t) kernels::layerNorm(x + t * D, n.gamma.data(), n.beta.data(), y + t * D, D);
    });
  }

  static void addInto(std::vector<float>& x, const std::vector<float>& y, ThreadPool* pool) {
    pool->parallelFor(x.size(), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t i = b; i < e; ++i) x[i] += y[i];
    });
  }

  const kernels::KernelSet& kernels_;
  WhisperParameters p_;
  std::shared_ptr<const Safetensors> weights_;
  std::shared_ptr<const WeightStore> store_;
  bool bf16Attention_ = false;
  Linear conv1_, conv2_;
  kernels::WeightMatrix positions_;
  std::vector<EncoderLayer> layers_;
  Norm finalNorm_;
  mutable ScratchPool<EncoderScratch> scratch_;
};

}  // namespace

std::shared_ptr<Model> makeWhisperEncoder(ModelDescription description, const ModelConfiguration& config) {
  return std::make_shared<WhisperEncoder>(std::move(description), config);
}

}  // namespace quindle::platform::ml::whisper
