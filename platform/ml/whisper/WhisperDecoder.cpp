#include "platform/ml/whisper/WhisperDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/whisper/CrossAttentionCache.h"
#include "platform/ml/whisper/ScratchPool.h"
#include "platform/ml/whisper/WhisperParameters.h"
#include "platform/ml/whisper/WhisperWeights.h"

namespace quindle::platform::ml::whisper {

namespace {

// Encoder outputs whose cross-attention keys and values are kept: enough for a few windows decoded side
// by side without recomputing each step.
constexpr std::size_t kCrossCacheEntries = 2;

// Padding-mask values at or below this never take part: the ignore value is −10000, and skipping those
// positions outright keeps whatever an unfilled cache position holds (even NaN) out of the result.
constexpr float kClosed = -5000.0f;

struct DecoderScratch {
  std::vector<float> x, h, q, k, v, att, tmp;  // [d]
  std::vector<std::uint16_t> k16, v16;         // [d] new key and value as they go into the cache
  std::vector<float> ffn;                      // [ffn]
  std::vector<float> rows;                     // [heads, S] one cache row widened, per head
  std::vector<float> mask;                     // [S]
  std::vector<unsigned char> open, update;     // [S]
  std::vector<unsigned char> cached;           // [S] open positions that read the cache (not the new entry)
  std::vector<int> fresh;                      // open positions that take the new entry
  std::vector<float> scores;                   // [heads, max(S, frames)]
  std::vector<float> align;                    // [frames]
  std::vector<float> logits;                   // [vocabulary]
  MultiArray logitsOut, keysOut, valuesOut, alignOut;
};

// One element of a 4-D cache-like array at [0, c, 0, p].
inline std::int64_t at4(const MultiArray& a, int c, int p) { return c * a.strides()[1] + p * a.strides()[3]; }

// Everything the decoder reads from its weights file, in the form its products take. Read-only once
// built, so models loaded from the same file share one set.
struct DecoderWeights {
  std::shared_ptr<const Safetensors> file;
  std::shared_ptr<const WeightStore> store;
  kernels::WeightMatrix tokens, positions, projection;
  std::vector<DecoderLayer> layers;
  Norm finalNorm;
};

std::shared_ptr<const DecoderWeights> loadDecoderWeights(const WeightsLocation& where, const WhisperParameters& p,
                                                         bool referenceKernels) {
  auto w = std::make_shared<DecoderWeights>();
  WeightReader r(Safetensors::open(where.file), where.prefix,
                 p.weightForm == "int8" ? WeightForm::int8 : WeightForm::float16, p.weightBlock);
  const int D = p.dModel;
  w->tokens = r.matrix("decoder.embed_tokens.weight", p.vocabulary, D);
  w->positions = r.matrix("decoder.embed_positions.weight", p.targetPositions, D, 1, false, true);
  w->projection = p.outputProjection.empty() ? w->tokens : r.matrix(p.outputProjection, p.vocabulary, D, 1, true);
  for (int l = 0; l < p.decoderLayers; ++l) {
    const std::string n = "decoder.layers." + std::to_string(l) + ".";
    DecoderLayer layer;
    layer.selfNorm = r.norm(n + "self_attn_layer_norm", D);
    layer.self = r.attention(n + "self_attn", D);
    layer.crossNorm = r.norm(n + "encoder_attn_layer_norm", D);
    layer.cross = r.attention(n + "encoder_attn", D);
    layer.ffnNorm = r.norm(n + "final_layer_norm", D);
    layer.fc1 = r.linear(n + "fc1", p.decoderFfn, D, true);
    layer.fc2 = r.linear(n + "fc2", D, p.decoderFfn, true);
    w->layers.push_back(std::move(layer));
  }
  w->finalNorm = r.norm("decoder.layer_norm", D);
  if (!referenceKernels) {
    for (auto& layer : w->layers) {
      packForManyRows(layer.cross.k);
      packForManyRows(layer.cross.v);
      // What every step streams goes into the process's own huge pages.
      for (Linear* m : {&layer.self.q, &layer.self.k, &layer.self.v, &layer.self.out, &layer.cross.q,
                        &layer.cross.out, &layer.fc1, &layer.fc2})
        r.makeResident(m->w);
    }
    const bool tied = w->projection.data == w->tokens.data;
    r.makeResident(w->projection);
    if (tied) w->tokens = w->projection;
  }
  w->file = r.file();
  w->store = r.store();
  return w;
}

WhisperParameters decoderParameters(const ModelDescription& d) {
  WhisperParameters p = WhisperParameters::parse(d.parametersJson, "whisper-decoder");
  checkFeatures(d, decoderInputs(p), decoderOutputs(p));
  if (!d.weights) throw ModelError("the description names no weights file");
  return p;
}

class WhisperDecoder final : public Model {
 public:
  WhisperDecoder(ModelDescription description, const ModelConfiguration& config)
      : Model(std::move(description), config),
        kernels_(config.referenceKernels ? kernels::referenceKernels() : kernels::bestKernels()),
        p_(decoderParameters(modelDescription())),
        weights_(sharedWeights<DecoderWeights>("whisper-decoder", p_, *modelDescription().weights,
                                               config.referenceKernels, loadDecoderWeights)),
        tokens_(weights_->tokens),
        positions_(weights_->positions),
        projection_(weights_->projection),
        layers_(weights_->layers),
        finalNorm_(weights_->finalNorm),
        cross_(kCrossCacheEntries),
        scratch_([this] { return makeScratch(); }) {
    isAlignmentHead_.assign(static_cast<std::size_t>(p_.decoderLayers * p_.decoderHeads), 0);
    for (auto [l, h] : p_.alignmentHeads) isAlignmentHead_[static_cast<std::size_t>(l * p_.decoderHeads + h)] = 1;
  }

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override {
    const int D = p_.dModel, S = p_.cacheLength;
    const MultiArray ids = *input.featureValue("input_ids");
    const MultiArray cacheLength = *input.featureValue("cache_length");
    const MultiArray keyCache = *input.featureValue("key_cache");
    const MultiArray valueCache = *input.featureValue("value_cache");
    const MultiArray updateMask = *input.featureValue("kv_cache_update_mask");
    const MultiArray encoder = *input.featureValue("encoder_output_embeds");
    const MultiArray padding = *input.featureValue("decoder_key_padding_mask");

    const double token = ids.value(0), position = cacheLength.value(0);
    if (!(token >= 0 && token < p_.vocabulary))
      throw ModelError("input feature 'input_ids' holds token " + std::to_string(static_cast<long long>(token)) +
                       ", outside the vocabulary of " + std::to_string(p_.vocabulary));
    if (!(position >= 0 && position < S))
      throw ModelError("input feature 'cache_length' holds " + std::to_string(static_cast<long long>(position)) +
                       ", outside the cache of " + std::to_string(S) + " positions");

    auto s = scratch_.take();
    const auto crossKV = crossKeysValues(encoder);
    ThreadPool* pool = &this->pool();

    bool anyOpen = false;
    for (int p = 0; p < S; ++p) {
      s->mask[p] = static_cast<float>(padding.value(p));
      s->open[p] = s->mask[p] > kClosed;
      anyOpen = anyOpen || s->open[p];
      s->update[p] = updateMask.value(p) != 0.0;
    }
    // A mask that closes everything is taken literally: every score shifted alike is no mask at all.
    if (!anyOpen) std::fill(s->open.begin(), s->open.end(), 1);
    s->fresh.clear();
    for (int p = 0; p < S; ++p) {
      s->cached[p] = s->open[p] && !s->update[p];
      if (s->open[p] && s->update[p]) s->fresh.push_back(p);
    }

    const int tok = static_cast<int>(token), pos = static_cast<int>(position);
    for (int c = 0; c < D; ++c)
      s->x[c] = kernels::ref::weightAt(tokens_, tok, c) + kernels::ref::weightAt(positions_, pos, c);

    std::fill(s->align.begin(), s->align.end(), 0.0f);
    for (int l = 0; l < p_.decoderLayers; ++l)
      layer(*s, l, keyCache, valueCache, *crossKV, pool);

    kernels::layerNorm(s->x.data(), finalNorm_.gamma.data(), finalNorm_.beta.data(), s->h.data(), D);
    kernels::LinearArgs a;
    a.x = s->h.data();
    a.m = 1;
    a.ldx = D;
    a.w = projection_;
    a.y = s->logits.data();
    a.ldy = p_.vocabulary;
    kernels_.linear(a, pool);

    auto out = std::make_unique<DictionaryFeatureProvider>();
    MultiArray logits = outputArray(s->logitsOut, "logits", options);
    writeHalf(logits, s->logits.data(), p_.vocabulary);
    out->set("logits", logits);
    MultiArray keys = outputArray(s->keysOut, "key_cache_updates", options);
    MultiArray values = outputArray(s->valuesOut, "value_cache_updates", options);
    for (int ch = 0; ch < p_.decoderLayers * D; ++ch) {
      keys.data<Float16>()[at4(keys, ch, 0)] = Float16::fromBits(s->k16[static_cast<std::size_t>(ch)]);
      values.data<Float16>()[at4(values, ch, 0)] = Float16::fromBits(s->v16[static_cast<std::size_t>(ch)]);
    }
    out->set("key_cache_updates", keys);
    out->set("value_cache_updates", values);
    if (!p_.alignmentHeads.empty()) {
      MultiArray align = outputArray(s->alignOut, "alignment_heads_weights", options);
      const float inv = 1.0f / static_cast<float>(p_.alignmentHeads.size());
      for (float& w : s->align) w *= inv;
      writeHalf(align, s->align.data(), p_.sourcePositions);
      out->set("alignment_heads_weights", align);
    }
    return out;
  }

 private:
  std::unique_ptr<DecoderScratch> makeScratch() const {
    auto s = std::make_unique<DecoderScratch>();
    const std::size_t D = static_cast<std::size_t>(p_.dModel), S = static_cast<std::size_t>(p_.cacheLength);
    const std::size_t F = static_cast<std::size_t>(p_.sourcePositions), L = static_cast<std::size_t>(p_.decoderLayers);
    for (auto* v : {&s->x, &s->h, &s->q, &s->k, &s->v, &s->att, &s->tmp}) v->resize(D);
    s->k16.resize(L * D);
    s->v16.resize(L * D);
    s->ffn.resize(static_cast<std::size_t>(p_.decoderFfn));
    s->rows.resize(static_cast<std::size_t>(p_.decoderHeads) * S);
    s->mask.resize(S);
    s->open.resize(S);
    s->update.resize(S);
    s->cached.resize(S);
    s->fresh.reserve(S);
    s->scores.resize(static_cast<std::size_t>(p_.decoderHeads) * std::max(S, F));
    s->align.resize(F);
    s->logits.resize(static_cast<std::size_t>(p_.vocabulary));
    return s;
  }

  // The caller's backing for `name`, or the scratch's own array once nobody holds the previous result.
  MultiArray outputArray(MultiArray& own, const char* name, const PredictionOptions& options) const {
    if (auto it = options.outputBackings.find(name); it != options.outputBackings.end()) return it->second;
    if (own.isNull() || own.storageUseCount() > 1) {
      const FeatureDescription* f = modelDescription().output(name);
      own = MultiArray::uninitialized(f->shape, DataType::float16);
    }
    return own;
  }

  void writeHalf(MultiArray& dst, const float* src, int n) const {
    if (dst.isContiguous()) {
      kernels_.floatToHalf(src, reinterpret_cast<std::uint16_t*>(dst.data<Float16>()), static_cast<std::size_t>(n));
      return;
    }
    for (int i = 0; i < n; ++i) dst.setValue(i, src[i]);
  }

  std::shared_ptr<const CrossKeysValues> crossKeysValues(const MultiArray& encoder) const {
    const std::uint64_t key = contentHash(encoder, &this->pool());
    if (auto found = cross_.find(key)) return found;
    const int D = p_.dModel, F = p_.sourcePositions;
    ThreadPool* pool = &this->pool();
    std::vector<float> frames(static_cast<std::size_t>(F) * D), values(static_cast<std::size_t>(F) * D);
    const bool rows = encoder.dataType() == DataType::float16 && encoder.strides()[3] == 1;
    pool->parallelFor(static_cast<std::size_t>(D), [&](std::size_t b, std::size_t e, int) {
      std::vector<float> row(static_cast<std::size_t>(F));
      for (std::size_t c = b; c < e; ++c) {
        const int ch = static_cast<int>(c);
        if (rows) {
          kernels_.halfToFloat(reinterpret_cast<const std::uint16_t*>(encoder.data<Float16>() + at4(encoder, ch, 0)),
                               row.data(), row.size());
        } else {
          for (int f = 0; f < F; ++f) row[static_cast<std::size_t>(f)] = static_cast<float>(encoder.valueAtOffset(at4(encoder, ch, f)));
        }
        for (int f = 0; f < F; ++f) frames[static_cast<std::size_t>(f) * D + c] = row[static_cast<std::size_t>(f)];
      }
    });
    auto entry = cross_.recycle();
    if (!entry) entry = std::make_shared<CrossKeysValues>();
    entry->key = key;
    entry->keys.resize(static_cast<std::size_t>(p_.decoderLayers) * F * D);
    entry->values.resize(entry->keys.size());
    std::vector<float> keys(static_cast<std::size_t>(F) * D);
    for (int l = 0; l < p_.decoderLayers; ++l) {
      const auto& cross = layers_[static_cast<std::size_t>(l)].cross;
      const std::size_t at = static_cast<std::size_t>(l) * F * D;
      applyLinear(kernels_, pool, cross.k, frames.data(), F, keys.data());
      applyLinear(kernels_, pool, cross.v, frames.data(), F, values.data());
      // Keys and values channel by channel ([d, frames]): a head reads one contiguous run of each, and
      // its scores are the key rows scaled by the query and summed.
      std::uint16_t* k16 = entry->keys.data() + at;
      std::uint16_t* v16 = entry->values.data() + at;
      pool->parallelFor(static_cast<std::size_t>(D), [&](std::size_t b, std::size_t e, int) {
        std::vector<float> run(static_cast<std::size_t>(F));
        for (std::size_t c = b; c < e; ++c) {
          for (int f = 0; f < F; ++f) run[static_cast<std::size_t>(f)] = keys[static_cast<std::size_t>(f) * D + c];
          kernels_.floatToHalf(run.data(), k16 + c * F, run.size());
          for (int f = 0; f < F; ++f) run[static_cast<std::size_t>(f)] = values[static_cast<std::size_t>(f) * D + c];
          kernels_.floatToHalf(run.data(), v16 + c * F, run.size());
        }
      });
    }
    cross_.insert(entry);
    return entry;
  }

  // Channel `channel` of a cache ([1, layers * d, 1, S]) widened into `row` [S].
  void cacheRow(const MultiArray& cache, int channel, float* row) const {
    const int S = p_.cacheLength;
    if (cache.dataType() == DataType::float16 && cache.strides()[3] == 1) {
      kernels_.halfToFloat(reinterpret_cast<const std::uint16_t*>(cache.data<Float16>() + at4(cache, channel, 0)), row,
                           static_cast<std::size_t>(S));
      return;
    }
    for (int p = 0; p < S; ++p) row[p] = static_cast<float>(cache.valueAtOffset(at4(cache, channel, p)));
  }

  // One head of self-attention over the cache and the new entry. Positions that are closed, or that the
  // new entry takes, never read the cache: whatever it holds there (even NaN) stays out of the result.
  void selfAttentionHead(DecoderScratch& s, int l, int h, const MultiArray& keyCache, const MultiArray& valueCache) const {
    const int D = p_.dModel, S = p_.cacheLength, hd = D / p_.decoderHeads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    float* scores = s.scores.data() + static_cast<std::size_t>(h) * std::max(S, p_.sourcePositions);
    float* row = s.rows.data() + static_cast<std::size_t>(h) * S;
    const unsigned char* cached = s.cached.data();
    std::fill(scores, scores + S, 0.0f);
    float freshScore = 0.0f;
    for (int c = h * hd; c < (h + 1) * hd; ++c) {
      const float qc = s.q[c] * scale;
      cacheRow(keyCache, l * D + c, row);
      for (int p = 0; p < S; ++p) scores[p] += qc * row[p];
      freshScore += qc * s.k[c];
    }
    for (int p = 0; p < S; ++p) scores[p] = cached[p] ? scores[p] + s.mask[p] : -std::numeric_limits<float>::infinity();
    for (int p : s.fresh) scores[p] = freshScore + s.mask[p];
    kernels::softmax(scores, static_cast<std::size_t>(S));
    float freshWeight = 0.0f;
    for (int p : s.fresh) freshWeight += scores[p];
    for (int c = h * hd; c < (h + 1) * hd; ++c) {
      cacheRow(valueCache, l * D + c, row);
      float sum = 0.0f;
      for (int p = 0; p < S; ++p) sum += scores[p] * (cached[p] ? row[p] : 0.0f);
      s.att[c] = sum + freshWeight * s.v[c];
    }
  }

  // One head of cross-attention over the encoder frames, its query included; its weights stay in
  // `scores` for the alignment.
  void crossAttentionHead(DecoderScratch& s, const Linear& query, int h, const std::uint16_t* keys,
                          const std::uint16_t* values) const {
    const int D = p_.dModel, hd = D / p_.decoderHeads, F = p_.sourcePositions;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    float* scores = s.scores.data() + static_cast<std::size_t>(h) * std::max(p_.cacheLength, F);
    kernels::LinearArgs q;
    q.x = s.h.data();
    q.m = 1;
    q.ldx = D;
    q.w = kernels::rowRange(query.w, h * hd, hd);
    q.bias = query.bias.empty() ? nullptr : query.bias.data() + h * hd;
    q.y = s.q.data() + h * hd;
    q.ldy = hd;
    kernels_.linear(q, nullptr);
    for (int c = h * hd; c < (h + 1) * hd; ++c) s.q[c] *= scale;
    kernels_.combineRows(s.q.data() + h * hd,
                         kernels::WeightMatrix{keys + static_cast<std::size_t>(h) * hd * F, kernels::WeightType::f16, hd, F, F},
                         scores);
    kernels::softmax(scores, static_cast<std::size_t>(F));
    kernels::LinearArgs o;
    o.x = scores;
    o.m = 1;
    o.ldx = F;
    o.w = kernels::WeightMatrix{values + static_cast<std::size_t>(h) * hd * F, kernels::WeightType::f16, hd, F, F};
    o.y = s.att.data() + h * hd;
    o.ldy = hd;
    kernels_.linear(o, nullptr);
  }

  void addInto(std::vector<float>& x, const std::vector<float>& y) const {
    for (int c = 0; c < p_.dModel; ++c) x[c] += y[c];
  }

  // The threads meet seven times a layer: the three self-attention projections, the heads, the output
  // projection, the cross-attention heads (each with its query), their output, and each feed-forward
  // product.
  void layer(DecoderScratch& s, int l, const MultiArray& keyCache, const MultiArray& valueCache,
             const CrossKeysValues& crossKV, ThreadPool* pool) const {
    const auto& w = layers_[static_cast<std::size_t>(l)];
    const int D = p_.dModel, H = p_.decoderHeads, F = p_.sourcePositions;
    auto heads = [&](auto&& head) {
      pool->parallelFor(static_cast<std::size_t>(H), [&](std::size_t b, std::size_t e, int) {
        for (std::size_t h = b; h < e; ++h) head(static_cast<int>(h));
      });
    };

    // Self-attention over the cache and the new position.
    kernels::layerNorm(s.x.data(), w.selfNorm.gamma.data(), w.selfNorm.beta.data(), s.h.data(), D);
    applyToOneRow(kernels_, pool, {{&w.self.q, s.q.data()}, {&w.self.k, s.k.data()}, {&w.self.v, s.v.data()}},
                  s.h.data());
    // The new key and value enter attention as they will sit in the cache: in 16 bits.
    std::uint16_t* k16 = s.k16.data() + static_cast<std::size_t>(l) * D;
    std::uint16_t* v16 = s.v16.data() + static_cast<std::size_t>(l) * D;
    kernels_.floatToHalf(s.k.data(), k16, static_cast<std::size_t>(D));
    kernels_.floatToHalf(s.v.data(), v16, static_cast<std::size_t>(D));
    kernels_.halfToFloat(k16, s.k.data(), static_cast<std::size_t>(D));
    kernels_.halfToFloat(v16, s.v.data(), static_cast<std::size_t>(D));
    heads([&](int h) { selfAttentionHead(s, l, h, keyCache, valueCache); });
    applyToOneRow(kernels_, pool, {{&w.self.out, s.tmp.data()}}, s.att.data());
    addInto(s.x, s.tmp);

    // Cross-attention over the encoder frames.
    kernels::layerNorm(s.x.data(), w.crossNorm.gamma.data(), w.crossNorm.beta.data(), s.h.data(), D);
    const std::uint16_t* keys = crossKV.keys.data() + static_cast<std::size_t>(l) * F * D;
    const std::uint16_t* values = crossKV.values.data() + static_cast<std::size_t>(l) * F * D;
    heads([&](int h) { crossAttentionHead(s, w.cross.q, h, keys, values); });
    for (int h = 0; h < H; ++h) {
      if (!isAlignmentHead_[static_cast<std::size_t>(l * H + h)]) continue;
      const float* scores = s.scores.data() + static_cast<std::size_t>(h) * std::max(p_.cacheLength, F);
      for (int f = 0; f < F; ++f) s.align[f] += scores[f];
    }
    applyToOneRow(kernels_, pool, {{&w.cross.out, s.tmp.data()}}, s.att.data());
    addInto(s.x, s.tmp);

    // Feed-forward.
    kernels::layerNorm(s.x.data(), w.ffnNorm.gamma.data(), w.ffnNorm.beta.data(), s.h.data(), D);
    applyToOneRow(kernels_, pool, {{&w.fc1, s.ffn.data()}}, s.h.data(), kernels::Epilogue::gelu);
    applyToOneRow(kernels_, pool, {{&w.fc2, s.tmp.data()}}, s.ffn.data());
    addInto(s.x, s.tmp);
  }

  const kernels::KernelSet& kernels_;
  WhisperParameters p_;
  std::shared_ptr<const DecoderWeights> weights_;
  // The shared weights under the names the computation reads them by.
  const kernels::WeightMatrix &tokens_, &positions_, &projection_;
  const std::vector<DecoderLayer>& layers_;
  const Norm& finalNorm_;
  std::vector<unsigned char> isAlignmentHead_;
  mutable CrossAttentionCache cross_;
  mutable ScratchPool<DecoderScratch> scratch_;
};

}  // namespace

std::shared_ptr<Model> makeWhisperDecoder(ModelDescription description, const ModelConfiguration& config) {
  return std::make_shared<WhisperDecoder>(std::move(description), config);
}

}  // namespace quindle::platform::ml::whisper
