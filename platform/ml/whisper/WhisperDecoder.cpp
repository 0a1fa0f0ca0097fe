#include "platform/ml/whisper/WhisperDecoder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/whisper/CrossAttentionCache.h"
#include "platform/ml/whisper/ScratchPool.h"
#include "platform/ml/whisper/StoredPacking.h"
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

// The fewest output rows a piece of a product takes: a run of a few dozen kilobytes of weights.
constexpr int kLeastPieceRows = 32;
// The most weight bytes a piece takes: a thread the system puts aside holds up no more than a piece.
constexpr std::int64_t kMostPieceBytes = std::int64_t{1} << 20;

// A step's stages, per layer, in order; the output projection follows the last layer's.
enum class Stage { selfHeads, selfOut, crossHeads, crossOut, ffnIn, ffnOut };
constexpr int kStagesPerLayer = 6;

struct DecoderScratch {
  std::vector<float> x, q, k, v, att, tmp;  // [d]
  std::vector<float> qkv;                   // [3d] the self-attention's, a head's queries, keys and values together
  std::vector<float> normed;                // [threads, d] each thread's own normalised x
  std::vector<int> normedFor;               // [threads] the stage whose norm it holds
  std::vector<std::size_t> stageSizes;      // [layers * 6 + 1] the indices of every stage
  std::vector<std::uint64_t> inputTags;     // [layers * 6 + 1] each stage's products' input, as the kernels know it
  std::vector<std::uint16_t> k16, v16;      // [d] new key and value as they go into the cache
  std::vector<float> ffn;                   // [ffn]
  std::vector<float> rows;                  // [heads, S] one cache row widened, per head
  std::vector<float> mask;                  // [S]
  std::vector<unsigned char> open, update;  // [S]
  std::vector<unsigned char> cached;        // [S] open positions that read the cache (not the new entry)
  std::vector<int> fresh;                   // open positions that take the new entry
  int runBegin = 0, runEnd = 0;             // the cached positions, when they are one run and the
  bool cachedRun = false;                   // cache is 16-bit with positions adjacent
  std::vector<float> scores;                // [heads, max(S, frames)]
  std::vector<float> align;                 // [frames]
  std::vector<float> logits;                // [vocabulary]
  MultiArray logitsOut, keysOut, valuesOut, alignOut;
};

// Where the pieces of a product of `rows` output rows of up to `rowBytes` bytes of weights begin on a pool
// of `threads`, and where the last ends. A step's stages are taken by share, a share being an equal count
// of pieces, so the rows are cut into a run per thread and every run alike. Within its run each piece
// takes half the rows left, up to a megabyte: a thread starts on long pieces, which keep its stream
// running, and ends on short ones, so that one done early takes over another's last short pieces rather
// than waiting on a long one. (Long-first pieces over the whole product, shared by count, gave one thread
// the long half and left the last pieces taken over the long ones.)
std::vector<int> pieceStarts(int rows, std::int64_t rowBytes, int threads) {
  const std::int64_t fit = kMostPieceBytes / std::max<std::int64_t>(1, rowBytes) / 16 * 16;
  const int most = static_cast<int>(std::max<std::int64_t>(kLeastPieceRows, fit));
  const int run = (rows + 16 * threads - 1) / (16 * threads) * 16;
  std::vector<int> starts{0};
  for (int t = 0; t < threads; ++t) {
    const int end = std::min(rows, (t + 1) * run);
    for (int left = end - starts.back(); left > 0;) {
      const int piece = std::min(left, std::clamp(left / 2 / 16 * 16, kLeastPieceRows, most));
      starts.push_back(starts.back() + piece);
      left -= piece;
    }
  }
  return starts;
}

// The first `rows` rows of `w` asked for from memory, whole: a kernel about to read them meets its first
// lines in the cache instead of waiting a memory latency on each until its own prefetches catch up.
void prefetchRows(const kernels::WeightMatrix& w, int rows) {
  const std::int64_t bytes = kernels::bytesPerWeight(w.type);
  const auto* data = static_cast<const char*>(w.data);
  for (int r = 0; r < std::min(rows, w.rows); ++r)
    for (std::int64_t b = 0; b < w.cols * bytes; b += 64) __builtin_prefetch(data + r * w.stride * bytes + b);
}

// One element of a 4-D cache-like array at [0, c, 0, p].
inline std::int64_t at4(const MultiArray& a, int c, int p) { return c * a.strides()[1] + p * a.strides()[3]; }

struct DecoderWeights;

// A window's cross-attention keys and values, and the encoder output they were made from.
struct PreparedWindow final : PreparedInputs {
  // Held, so that no other model's weights can take their address while this lives.
  std::shared_ptr<const DecoderWeights> weights;
  // Shares the caller's storage, which therefore cannot be freed and another window's output take its
  // place while a step may still be handed this.
  MultiArray encoder;
  std::shared_ptr<const CrossKeysValues> keysValues;
};

// Everything the decoder reads from its weights file, in the form its products take. Read-only once
// built, so models loaded from the same file share one set.
struct DecoderWeights {
  std::shared_ptr<const Safetensors> file;
  std::shared_ptr<const WeightStore> store;
  kernels::WeightMatrix tokens, positions, projection;
  std::vector<DecoderLayer> layers;
  // Each layer's self-attention query, key and value weights, a head's rows together (its `self` holds
  // only the output projection).
  std::vector<Linear> selfHeads;
  Norm finalNorm;
};

// `folder`: the compiled model's, where the 8-bit form's quantized matrices are stored for the next load
// (empty: nowhere).
std::shared_ptr<const DecoderWeights> loadDecoderWeights(const WeightsLocation& where, const WhisperParameters& p,
                                                         bool referenceKernels, const std::filesystem::path& folder) {
  auto w = std::make_shared<DecoderWeights>();
  const WeightForm form = p.weightForm == "int8" ? WeightForm::int8 : WeightForm::float16;
  const std::optional<StoredPacking> stored = form == WeightForm::int8 && !referenceKernels
                                                  ? storedPacking(folder, "whisper-decoder", p, where, true)
                                                  : std::nullopt;
  WeightReader r = stored ? WeightReader(Safetensors::open(where.file), where.prefix, form, p.weightBlock, *stored)
                          : WeightReader(Safetensors::open(where.file), where.prefix, form, p.weightBlock);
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
  ThreadPool& pool = *ThreadPool::shared();
  if (!referenceKernels) r.finishQuantized(pool);
  for (auto& layer : w->layers) w->selfHeads.push_back(r.stackedHeads(layer.self, p.decoderHeads));
  if (!referenceKernels) {
    // Each cross-attention weight is converted on one thread, the weights on every thread of the pool at
    // once. The pool's threads must not throw: the first failure is kept and thrown once all are done.
    std::vector<Linear*> cross;
    for (auto& layer : w->layers) cross.insert(cross.end(), {&layer.cross.k, &layer.cross.v});
    std::mutex failureMutex;
    std::exception_ptr failure;
    pool.parallelFor(cross.size(), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t i = b; i < e; ++i) {
        try {
          packForManyRows(*cross[i]);
        } catch (...) {
          const std::lock_guard lock(failureMutex);
          if (!failure) failure = std::current_exception();
        }
      }
    });
    if (failure) std::rethrow_exception(failure);
    // What every step streams goes into the process's own huge pages.
    const bool tied = w->projection.data == w->tokens.data;
    std::vector<kernels::WeightMatrix*> streamed;
    for (auto& layer : w->layers)
      for (Linear* m : {&layer.self.out, &layer.cross.q, &layer.cross.out, &layer.fc1, &layer.fc2})
        streamed.push_back(&m->w);
    streamed.push_back(&w->projection);
    r.makeResident(streamed, pool);
    if (tied) w->tokens = w->projection;
  }
  w->file = r.file();
  w->store = r.store();
  return w;
}

// Bytes a weight takes in the form the parameters name.
std::int64_t weightBytes(const WhisperParameters& p) { return p.weightForm == "int8" ? 1 : 2; }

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
        weights_(sharedWeights<DecoderWeights>(
            "whisper-decoder", p_, *modelDescription().weights, config.referenceKernels,
            [this](const WeightsLocation& where, const WhisperParameters& p, bool referenceKernels) {
              return loadDecoderWeights(where, p, referenceKernels, modelDescription().folder);
            })),
        tokens_(weights_->tokens),
        positions_(weights_->positions),
        projection_(weights_->projection),
        layers_(weights_->layers),
        selfHeads_(weights_->selfHeads),
        finalNorm_(weights_->finalNorm),
        // The products with d output rows include the feed-forward's second, the widest rows.
        modelPieces_(pieceStarts(p_.dModel, std::int64_t{p_.decoderFfn} * weightBytes(p_), pool().threadCount())),
        ffnPieces_(pieceStarts(p_.decoderFfn, std::int64_t{p_.dModel} * weightBytes(p_), pool().threadCount())),
        vocabularyPieces_(pieceStarts(p_.vocabulary, std::int64_t{p_.dModel} * weightBytes(p_), pool().threadCount())),
        cross_(kCrossCacheEntries),
        scratch_([this] { return makeScratch(); }) {
    isAlignmentHead_.assign(static_cast<std::size_t>(p_.decoderLayers * p_.decoderHeads), 0);
    for (auto [l, h] : p_.alignmentHeads) isAlignmentHead_[static_cast<std::size_t>(l * p_.decoderHeads + h)] = 1;
  }

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override {
    auto out = std::make_unique<DictionaryFeatureProvider>();
    predictValidatedInto(input, options, *out);
    return out;
  }

  // Allocates nothing once warm (scratch from the pool, outputs in backings or in arrays reused from
  // the last call, every loop body referred to rather than copied) unless the encoder output is new.
  void predictValidatedInto(const FeatureProvider& input, const PredictionOptions& options,
                            DictionaryFeatureProvider& out) const override {
    const int D = p_.dModel, S = p_.cacheLength;
    const MultiArray& ids = *input.featureArray("input_ids");
    const MultiArray& cacheLength = *input.featureArray("cache_length");
    const MultiArray& keyCache = *input.featureArray("key_cache");
    const MultiArray& valueCache = *input.featureArray("value_cache");
    const MultiArray& updateMask = *input.featureArray("kv_cache_update_mask");
    const MultiArray& encoder = *input.featureArray("encoder_output_embeds");
    const MultiArray& padding = *input.featureArray("decoder_key_padding_mask");

    const double token = ids.value(0), position = cacheLength.value(0);
    if (!(token >= 0 && token < p_.vocabulary))
      throw ModelError("input feature 'input_ids' holds token " + std::to_string(static_cast<long long>(token)) +
                       ", outside the vocabulary of " + std::to_string(p_.vocabulary));
    if (!(position >= 0 && position < S))
      throw ModelError("input feature 'cache_length' holds " + std::to_string(static_cast<long long>(position)) +
                       ", outside the cache of " + std::to_string(S) + " positions");

    auto s = scratch_.take();
    std::shared_ptr<const CrossKeysValues> found;
    const CrossKeysValues& crossKV =
        options.prepared ? preparedKeysValues(*options.prepared, encoder) : *(found = crossKeysValues(encoder));
    ThreadPool* pool = &this->pool();

    // Both masks are [1, S]: position p sits at p times the last stride, no index arithmetic needed.
    const std::int64_t paddingStride = padding.strides().back(), updateStride = updateMask.strides().back();
    bool anyOpen = false;
    for (int p = 0; p < S; ++p) {
      s->mask[p] = static_cast<float>(padding.valueAtOffset(p * paddingStride));
      s->open[p] = s->mask[p] > kClosed;
      anyOpen = anyOpen || s->open[p];
      s->update[p] = updateMask.valueAtOffset(p * updateStride) != 0.0;
    }
    // A mask that closes everything is taken literally: every score shifted alike is no mask at all.
    if (!anyOpen) std::fill(s->open.begin(), s->open.end(), 1);
    s->fresh.clear();
    int runs = 0;
    for (int p = 0; p < S; ++p) {
      s->cached[p] = s->open[p] && !s->update[p];
      if (s->open[p] && s->update[p]) s->fresh.push_back(p);
      if (s->cached[p] && (p == 0 || !s->cached[p - 1])) {
        ++runs;
        s->runBegin = p;
      }
      if (s->cached[p]) s->runEnd = p + 1;
    }
    s->cachedRun = runs == 1 && D / p_.decoderHeads <= S && adjacentHalves(keyCache) && adjacentHalves(valueCache);

    const int tok = static_cast<int>(token), pos = static_cast<int>(position);
    for (int c = 0; c < D; ++c)
      s->x[c] = kernels::ref::weightAt(tokens_, tok, c) + kernels::ref::weightAt(positions_, pos, c);

    std::fill(s->align.begin(), s->align.end(), 0.0f);
    std::fill(s->normedFor.begin(), s->normedFor.end(), -1);
    const MultiArray& logits = outputArray(s->logitsOut, "logits", options, out);
    const StepArrays arrays{keyCache, valueCache, crossKV, logits};
    stageSizes(*s);
    for (auto& tag : s->inputTags) tag = kernels::freshInputTag();
    // Each thread takes its own share of a stage's pieces in order: neighbouring pieces are neighbouring
    // rows of a weight (and neighbouring heads' rows and cache), so a thread's stream runs on from one
    // piece into the next with its prefetches already ahead. Taken in turn, the threads' pieces alternated
    // and every piece started its stream cold.
    pool->parallelStages(
        s->stageSizes,
        [&](int stage, std::size_t index, int worker) { runStage(*s, arrays, stage, static_cast<int>(index), worker); },
        ThreadPool::Claim::byShare);
    if (!logits.isContiguous()) writeHalf(logits, s->logits.data(), p_.vocabulary);
    const MultiArray& keys = outputArray(s->keysOut, "key_cache_updates", options, out);
    const MultiArray& values = outputArray(s->valuesOut, "value_cache_updates", options, out);
    for (int ch = 0; ch < p_.decoderLayers * D; ++ch) {
      keys.data<Float16>()[at4(keys, ch, 0)] = Float16::fromBits(s->k16[static_cast<std::size_t>(ch)]);
      values.data<Float16>()[at4(values, ch, 0)] = Float16::fromBits(s->v16[static_cast<std::size_t>(ch)]);
    }
    out.set("logits", logits);
    out.set("key_cache_updates", keys);
    out.set("value_cache_updates", values);
    if (!p_.alignmentHeads.empty()) {
      const MultiArray& align = outputArray(s->alignOut, "alignment_heads_weights", options, out);
      const float inv = 1.0f / static_cast<float>(p_.alignmentHeads.size());
      for (float& w : s->align) w *= inv;
      writeHalf(align, s->align.data(), p_.sourcePositions);
      out.set("alignment_heads_weights", align);
    }
  }

  std::shared_ptr<const PreparedInputs> prepareValidated(const FeatureProvider& input) const override {
    auto window = std::make_shared<PreparedWindow>();
    window->weights = weights_;
    window->encoder = *input.featureArray("encoder_output_embeds");
    window->keysValues = crossKeysValues(window->encoder);
    return window;
  }

 private:
  std::unique_ptr<DecoderScratch> makeScratch() const {
    auto s = std::make_unique<DecoderScratch>();
    const std::size_t D = static_cast<std::size_t>(p_.dModel), S = static_cast<std::size_t>(p_.cacheLength);
    const std::size_t F = static_cast<std::size_t>(p_.sourcePositions), L = static_cast<std::size_t>(p_.decoderLayers);
    for (auto* v : {&s->x, &s->q, &s->k, &s->v, &s->att, &s->tmp}) v->resize(D);
    s->qkv.resize(3 * D);
    const std::size_t threads = static_cast<std::size_t>(pool().threadCount());
    s->normed.resize(threads * D);
    s->normedFor.resize(threads);
    s->stageSizes.resize(L * kStagesPerLayer + 1);
    s->inputTags.resize(L * kStagesPerLayer + 1);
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

  // The caller's backing for `name`, or the scratch's own array once nobody holds the previous result
  // but the dictionary about to receive this one.
  const MultiArray& outputArray(MultiArray& own, std::string_view name, const PredictionOptions& options,
                                const DictionaryFeatureProvider& out) const {
    if (auto it = options.outputBackings.find(name); it != options.outputBackings.end()) return it->second;
    const MultiArray* previous = out.featureArray(name);
    const long holders = previous != nullptr && previous->sharesStorageWith(own) ? 2 : 1;
    if (own.isNull() || own.storageUseCount() > holders) {
      const FeatureDescription* f = modelDescription().output(name);
      own = MultiArray::uninitialized(f->shape, DataType::float16);
    }
    return own;
  }

  void writeHalf(const MultiArray& dst, const float* src, int n) const {
    Float16* base = dst.data<Float16>();
    if (dst.isContiguous()) {
      kernels_.floatToHalf(src, reinterpret_cast<std::uint16_t*>(base), static_cast<std::size_t>(n));
      return;
    }
    for (int i = 0; i < n; ++i) base[dst.offsetOfLinear(i)] = Float16(src[i]);
  }

  // The keys and values a window was prepared with, for a step given `encoder`.
  const CrossKeysValues& preparedKeysValues(const PreparedInputs& prepared, const MultiArray& encoder) const {
    const auto* window = dynamic_cast<const PreparedWindow*>(&prepared);
    if (window == nullptr || window->weights != weights_)
      throw ModelError("the prepared inputs were made by another model");
    if (!window->encoder.sharesStorageWith(encoder) || window->encoder.strides() != encoder.strides())
      throw ModelError("input feature 'encoder_output_embeds' is not the array the prepared inputs were made from");
    return *window->keysValues;
  }

  // Found again by the encoder output's contents: once per window when the caller prepares, at every
  // step when it does not.
  std::shared_ptr<const CrossKeysValues> crossKeysValues(const MultiArray& encoder) const {
    const std::uint64_t key = contentHash(encoder, &this->pool());
    if (auto found = cross_.find(key)) return found;
    const int D = p_.dModel, F = p_.sourcePositions;
    ThreadPool* pool = &this->pool();
    // The encoder output frame by frame in floats, and each layer's keys and values in the products' rows:
    // passing memory in huge pages, made and given back in a few dozen page faults rather than thousands.
    const std::size_t n = static_cast<std::size_t>(F) * static_cast<std::size_t>(D);
    const WeightBuffer passing(3 * n * sizeof(float));
    const std::span<float> frames(static_cast<float*>(passing.data()), n), keys(frames.data() + n, n),
        values(frames.data() + 2 * n, n);
    const bool rows = encoder.dataType() == DataType::float16 && encoder.strides()[3] == 1;
    pool->parallelFor(static_cast<std::size_t>(D), [&](std::size_t b, std::size_t e, int) {
      std::vector<float> row(static_cast<std::size_t>(F));
      for (std::size_t c = b; c < e; ++c) {
        const int ch = static_cast<int>(c);
        if (rows) {
          kernels_.halfToFloat(reinterpret_cast<const std::uint16_t*>(encoder.data<Float16>() + at4(encoder, ch, 0)),
                               row.data(), row.size());
        } else {
          for (int f = 0; f < F; ++f)
            row[static_cast<std::size_t>(f)] = static_cast<float>(encoder.valueAtOffset(at4(encoder, ch, f)));
        }
        for (int f = 0; f < F; ++f) frames[static_cast<std::size_t>(f) * D + c] = row[static_cast<std::size_t>(f)];
      }
    });
    auto entry = cross_.recycle();
    if (!entry) entry = std::make_shared<CrossKeysValues>();
    entry->key = key;
    entry->reserve(p_.decoderLayers * D, F, crossKeyType(), crossValueType());
    // The second window's storage is made with the first, which is the load's warm-up: otherwise a user's
    // first dictation faults in a window's worth of fresh pages that every later one finds in place.
    std::call_once(spareMade_, [&] {
      auto spare = std::make_shared<CrossKeysValues>();
      spare->reserve(p_.decoderLayers * D, F, crossKeyType(), crossValueType());
      spare->touch();
      cross_.keepSpare(std::move(spare));
    });
    for (int l = 0; l < p_.decoderLayers; ++l) {
      const auto& cross = layers_[static_cast<std::size_t>(l)].cross;
      applyLinear(kernels_, pool, cross.k, frames.data(), F, keys.data());
      applyLinear(kernels_, pool, cross.v, frames.data(), F, values.data());
      // Keys and values channel by channel ([d, frames]): a head reads one contiguous run of each, and
      // its scores are the key rows scaled by the query and summed.
      pool->parallelFor(static_cast<std::size_t>(D), [&](std::size_t b, std::size_t e, int) {
        std::vector<float> run(static_cast<std::size_t>(F));
        for (std::size_t c = b; c < e; ++c) {
          const int channel = l * D + static_cast<int>(c);
          for (int f = 0; f < F; ++f) run[static_cast<std::size_t>(f)] = keys[static_cast<std::size_t>(f) * D + c];
          storeRun(run, *entry, entry->keys, channel);
          for (int f = 0; f < F; ++f) run[static_cast<std::size_t>(f)] = values[static_cast<std::size_t>(f) * D + c];
          storeRun(run, *entry, entry->values, channel);
        }
      });
    }
    cross_.insert(entry);
    return entry;
  }

  // One channel's run of keys or values over the frames, into the entry's form: 16 bits, or 8 bits with a
  // scale per run of kScaleFrames frames.
  void storeRun(const std::vector<float>& run, const CrossKeysValues& entry, CrossKeysValues::Runs& runs,
                int channel) const {
    void* to = entry.at(runs, channel);
    if (runs.type != kernels::WeightType::s8) {
      kernels_.floatToHalf(run.data(), static_cast<std::uint16_t*>(to), run.size());
      return;
    }
    constexpr std::size_t kBlock = CrossKeysValues::kScaleFrames;
    const std::size_t blocks = static_cast<std::size_t>(entry.scaleBlocks());
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t begin = b * kBlock, count = std::min(kBlock, run.size() - begin);
      runs.scales[static_cast<std::size_t>(channel) * blocks + b] =
          kernels::quantizeRow(run.data() + begin, static_cast<std::int8_t*>(to) + begin, count);
    }
  }

  // The form of the cross-attention keys and of their values. In 16 bits they are a sixth of what a step of
  // the 8-bit weight form streams, so that form keeps its keys in 8 bits too. Its values stay in 16 bits:
  // in 8 bits as well they moved the trained checkpoint's greedy transcripts by up to three tokens in a
  // hundred against the 16-bit form's, where the keys alone moved none.
  kernels::WeightType crossKeyType() const {
    return p_.weightForm == "int8" ? kernels::WeightType::s8 : kernels::WeightType::f16;
  }
  kernels::WeightType crossValueType() const { return kernels::WeightType::f16; }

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

  static bool adjacentHalves(const MultiArray& cache) {
    return cache.dataType() == DataType::float16 && cache.strides()[3] == 1;
  }

  // Channels [channel, channel + count) of a 16-bit cache over positions [begin, end), as weight rows.
  static kernels::WeightMatrix cacheRows(const MultiArray& cache, int channel, int count, int begin, int end) {
    return kernels::WeightMatrix{cache.data<Float16>() + at4(cache, channel, begin), kernels::WeightType::f16, count,
                                 end - begin, cache.strides()[1]};
  }

  // One head of self-attention over the cache and the new entry. Positions that are closed, or that the
  // new entry takes, never read the cache: whatever it holds there (even NaN) stays out of the result.
  void selfAttentionHead(DecoderScratch& s, int l, int h, const MultiArray& keyCache,
                         const MultiArray& valueCache) const {
    const int D = p_.dModel, S = p_.cacheLength, hd = D / p_.decoderHeads, c0 = h * hd;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    float* scores = s.scores.data() + static_cast<std::size_t>(h) * std::max(S, p_.sourcePositions);
    float* row = s.rows.data() + static_cast<std::size_t>(h) * S;
    const unsigned char* cached = s.cached.data();
    float freshScore = 0.0f;
    for (int c = c0; c < c0 + hd; ++c) freshScore += s.q[c] * scale * s.k[c];
    if (s.cachedRun) {
      // The usual case, the positions before the new one: the kernels read the run's keys and values
      // straight from the cache, and nothing outside the run.
      const int b = s.runBegin, e = s.runEnd;
      for (int c = c0; c < c0 + hd; ++c) row[c - c0] = s.q[c] * scale;
      std::fill(scores, scores + S, -std::numeric_limits<float>::infinity());
      kernels_.combineRows(row, cacheRows(keyCache, l * D + c0, hd, b, e), scores + b);
      for (int p = b; p < e; ++p) scores[p] += s.mask[p];
    } else {
      std::fill(scores, scores + S, 0.0f);
      for (int c = c0; c < c0 + hd; ++c) {
        const float qc = s.q[c] * scale;
        cacheRow(keyCache, l * D + c, row);
        for (int p = 0; p < S; ++p) scores[p] += qc * row[p];
      }
      for (int p = 0; p < S; ++p)
        scores[p] = cached[p] ? scores[p] + s.mask[p] : -std::numeric_limits<float>::infinity();
    }
    for (int p : s.fresh) scores[p] = freshScore + s.mask[p];
    kernels::softmax(scores, static_cast<std::size_t>(S));
    float freshWeight = 0.0f;
    for (int p : s.fresh) freshWeight += scores[p];
    if (s.cachedRun) {
      kernels::LinearArgs o;
      o.x = scores + s.runBegin;
      o.m = 1;
      o.ldx = S;
      o.w = cacheRows(valueCache, l * D + c0, hd, s.runBegin, s.runEnd);
      o.y = s.att.data() + c0;
      o.ldy = hd;
      kernels_.linear(o, nullptr);
      for (int c = c0; c < c0 + hd; ++c) s.att[c] += freshWeight * s.v[c];
      return;
    }
    for (int c = c0; c < c0 + hd; ++c) {
      cacheRow(valueCache, l * D + c, row);
      float sum = 0.0f;
      for (int p = 0; p < S; ++p) sum += scores[p] * (cached[p] ? row[p] : 0.0f);
      s.att[c] = sum + freshWeight * s.v[c];
    }
  }

  // One head of cross-attention over the encoder frames, its query included; its weights stay in
  // `scores` for the alignment.
  void crossAttentionHead(DecoderScratch& s, const float* normed, std::uint64_t tag, const Linear& query, int l, int h,
                          const CrossKeysValues& kv) const {
    const int D = p_.dModel, hd = D / p_.decoderHeads, F = p_.sourcePositions;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    float* scores = s.scores.data() + static_cast<std::size_t>(h) * std::max(p_.cacheLength, F);
    const int channel = l * D + h * hd;
    const kernels::WeightMatrix keys = kv.rows(kv.keys, channel, hd), values = kv.rows(kv.values, channel, hd);
    // The keys' first pass (eight rows) comes in while the query's rows stream, the values' first rows
    // while the scores are normalised.
    prefetchRows(keys, 8);
    kernels::LinearArgs q;
    q.x = normed;
    q.m = 1;
    q.ldx = D;
    q.w = kernels::rowRange(query.w, h * hd, hd);
    q.bias = query.bias.empty() ? nullptr : query.bias.data() + h * hd;
    q.y = s.q.data() + h * hd;
    q.ldy = hd;
    q.roundInput = true;
    q.inputTag = tag;
    kernels_.linear(q, nullptr);
    for (int c = h * hd; c < (h + 1) * hd; ++c) s.q[c] *= scale;
    kernels_.combineRows(s.q.data() + h * hd, keys, scores);
    prefetchRows(values, 2);
    kernels::softmax(scores, static_cast<std::size_t>(F));
    kernels::LinearArgs o;
    o.x = scores;
    o.m = 1;
    o.ldx = F;
    o.w = values;
    o.y = s.att.data() + h * hd;
    o.ldy = hd;
    kernels_.linear(o, nullptr);
  }

  // Rows [begin, begin + count) of a layer applied to x, bias included, on the calling thread. Against
  // 8-bit weights x is rounded to 8 bits as well, as the encoder's inputs are: integer products keep a
  // step's products at memory speed on two threads, where widening every weight to float could not.
  // `tag`: the stage's, under which x keeps its values.
  void rowsProduct(const Linear& layer, int begin, int count, const float* x, float* y, std::uint64_t tag) const {
    kernels::LinearArgs a;
    a.x = x;
    a.m = 1;
    a.ldx = layer.w.cols;
    a.w = kernels::rowRange(layer.w, begin, count);
    a.bias = layer.bias.empty() ? nullptr : layer.bias.data() + begin;
    a.y = y;
    a.ldy = count;
    a.roundInput = true;
    a.inputTag = tag;
    kernels_.linear(a, nullptr);
  }

  static std::size_t pieceCount(const std::vector<int>& starts) { return starts.size() - 1; }

  // The pieces of a product with `rows` output rows.
  const std::vector<int>& piecesOf(int rows) const { return rows == p_.dModel ? modelPieces_ : ffnPieces_; }

  // Piece `index` of a layer applied to x, into y; with `residual`, y is also added into it.
  void rowsPiece(const Linear& layer, int index, const float* x, std::uint64_t tag, float* y, float* residual,
                 kernels::Epilogue epilogue = kernels::Epilogue::none) const {
    const std::vector<int>& starts = piecesOf(layer.w.rows);
    const int begin = starts[static_cast<std::size_t>(index)],
              count = starts[static_cast<std::size_t>(index) + 1] - begin;
    rowsProduct(layer, begin, count, x, y + begin, tag);
    if (epilogue == kernels::Epilogue::gelu) kernels::gelu(y + begin, static_cast<std::size_t>(count));
    if (residual != nullptr)
      for (int c = begin; c < begin + count; ++c) residual[c] += y[c];
  }

  bool layerHasAlignmentHeads(int l) const {
    const int H = p_.decoderHeads;
    return std::any_of(isAlignmentHead_.begin() + l * H, isAlignmentHead_.begin() + (l + 1) * H,
                       [](unsigned char a) { return a != 0; });
  }

  // How many indices each stage of a step has.
  void stageSizes(DecoderScratch& s) const {
    const int D = p_.dModel, H = p_.decoderHeads;
    for (int l = 0; l < p_.decoderLayers; ++l) {
      std::size_t* sizes = s.stageSizes.data() + static_cast<std::size_t>(l) * kStagesPerLayer;
      const std::size_t out = pieceCount(piecesOf(D));
      sizes[static_cast<int>(Stage::selfHeads)] = static_cast<std::size_t>(H);
      sizes[static_cast<int>(Stage::selfOut)] = out;
      sizes[static_cast<int>(Stage::crossHeads)] = static_cast<std::size_t>(H);
      sizes[static_cast<int>(Stage::crossOut)] = out + (layerHasAlignmentHeads(l) ? 1 : 0);
      sizes[static_cast<int>(Stage::ffnIn)] = pieceCount(piecesOf(p_.decoderFfn));
      sizes[static_cast<int>(Stage::ffnOut)] = out;
    }
    s.stageSizes.back() = pieceCount(vocabularyPieces_);
  }

  // x through `norm`, once per thread and stage: at d of a few hundred, every thread normalising for
  // itself costs less than a hand-over more.
  const float* normed(DecoderScratch& s, const Norm& norm, int stage, int worker) const {
    const int D = p_.dModel;
    float* h = s.normed.data() + static_cast<std::size_t>(worker) * D;
    int& holds = s.normedFor[static_cast<std::size_t>(worker)];
    if (holds != stage) {
      kernels::layerNorm(s.x.data(), norm.gamma.data(), norm.beta.data(), h, static_cast<std::size_t>(D));
      holds = stage;
    }
    return h;
  }

  // What a step reads and writes besides its scratch.
  struct StepArrays {
    const MultiArray& keyCache;
    const MultiArray& valueCache;
    const CrossKeysValues& crossKV;
    const MultiArray& logits;
  };

  // Index `index` of stage `stage` of a step. The threads meet once per stage, six times a layer: the
  // self-attention heads, each with its own queries, keys and values; the output projection with the
  // residual add; the cross-attention heads, each with its own queries; their output projection and
  // residual; and each feed-forward product. The products after the heads are cut by output rows, so
  // every thread streams whole rows; cutting them by input columns instead would let a head apply its
  // own share and save a meeting, but its short rows far apart stream markedly slower where the weights
  // dominate.
  void runStage(DecoderScratch& s, const StepArrays& a, int stage, int index, int worker) const {
    if (stage == p_.decoderLayers * kStagesPerLayer) {
      outputPiece(s, a.logits, normed(s, finalNorm_, stage, worker), s.inputTags[static_cast<std::size_t>(stage)],
                  index);
      return;
    }
    const int l = stage / kStagesPerLayer;
    const auto& w = layers_[static_cast<std::size_t>(l)];
    const std::uint64_t tag = s.inputTags[static_cast<std::size_t>(stage)];
    const int D = p_.dModel, H = p_.decoderHeads, hd = D / H;
    switch (static_cast<Stage>(stage % kStagesPerLayer)) {
      case Stage::selfHeads: {
        const float* h = normed(s, w.selfNorm, stage, worker);
        const int c0 = index * hd;
        std::uint16_t* k16 = s.k16.data() + static_cast<std::size_t>(l) * D + c0;
        std::uint16_t* v16 = s.v16.data() + static_cast<std::size_t>(l) * D + c0;
        // The head's cached keys and values, short rows read a few at a time, come in while its queries,
        // keys and values stream in one run of rows.
        if (s.cachedRun) {
          prefetchRows(cacheRows(a.keyCache, l * D + c0, hd, s.runBegin, s.runEnd), hd);
          prefetchRows(cacheRows(a.valueCache, l * D + c0, hd, s.runBegin, s.runEnd), hd);
        }
        float* qkv = s.qkv.data() + 3 * c0;
        rowsProduct(selfHeads_[static_cast<std::size_t>(l)], 3 * c0, 3 * hd, h, qkv, tag);
        std::copy_n(qkv, hd, s.q.data() + c0);
        std::copy_n(qkv + hd, hd, s.k.data() + c0);
        std::copy_n(qkv + 2 * hd, hd, s.v.data() + c0);
        // The new key and value enter attention as they will sit in the cache: in 16 bits.
        kernels_.floatToHalf(s.k.data() + c0, k16, static_cast<std::size_t>(hd));
        kernels_.floatToHalf(s.v.data() + c0, v16, static_cast<std::size_t>(hd));
        kernels_.halfToFloat(k16, s.k.data() + c0, static_cast<std::size_t>(hd));
        kernels_.halfToFloat(v16, s.v.data() + c0, static_cast<std::size_t>(hd));
        selfAttentionHead(s, l, index, a.keyCache, a.valueCache);
        return;
      }
      case Stage::selfOut:
        rowsPiece(w.self.out, index, s.att.data(), tag, s.tmp.data(), s.x.data());
        return;
      case Stage::crossHeads: {
        const float* h = normed(s, w.crossNorm, stage, worker);
        crossAttentionHead(s, h, tag, w.cross.q, l, index, a.crossKV);
        return;
      }
      case Stage::crossOut:
        if (static_cast<std::size_t>(index) == pieceCount(piecesOf(D))) {
          addAlignment(s, l);
        } else {
          rowsPiece(w.cross.out, index, s.att.data(), tag, s.tmp.data(), s.x.data());
        }
        return;
      case Stage::ffnIn:
        rowsPiece(w.fc1, index, normed(s, w.ffnNorm, stage, worker), tag, s.ffn.data(), nullptr,
                  kernels::Epilogue::gelu);
        return;
      case Stage::ffnOut:
        rowsPiece(w.fc2, index, s.ffn.data(), tag, s.tmp.data(), s.x.data());
        return;
    }
  }

  // Layer l's alignment heads' cross-attention weights added into the step's sum.
  void addAlignment(DecoderScratch& s, int l) const {
    const int H = p_.decoderHeads, F = p_.sourcePositions;
    for (int h = 0; h < H; ++h) {
      if (!isAlignmentHead_[static_cast<std::size_t>(l * H + h)]) continue;
      const float* scores = s.scores.data() + static_cast<std::size_t>(h) * std::max(p_.cacheLength, F);
      for (int f = 0; f < F; ++f) s.align[f] += scores[f];
    }
  }

  // Piece `index` of the vocabulary projection, converted into the 16-bit output when it is contiguous.
  void outputPiece(DecoderScratch& s, const MultiArray& logits, const float* normed, std::uint64_t tag,
                   int index) const {
    const auto at = static_cast<std::size_t>(index);
    const int begin = vocabularyPieces_[at], count = vocabularyPieces_[at + 1] - begin;
    kernels::LinearArgs a;
    a.x = normed;
    a.m = 1;
    a.ldx = p_.dModel;
    a.w = kernels::rowRange(projection_, begin, count);
    a.y = s.logits.data() + begin;
    a.ldy = count;
    a.roundInput = true;
    a.inputTag = tag;
    kernels_.linear(a, nullptr);
    if (logits.isContiguous())
      kernels_.floatToHalf(s.logits.data() + begin, reinterpret_cast<std::uint16_t*>(logits.data<Float16>()) + begin,
                           static_cast<std::size_t>(count));
  }

  const kernels::KernelSet& kernels_;
  WhisperParameters p_;
  std::shared_ptr<const DecoderWeights> weights_;
  // The shared weights under the names the computation reads them by.
  const kernels::WeightMatrix &tokens_, &positions_, &projection_;
  const std::vector<DecoderLayer>& layers_;
  const std::vector<Linear>& selfHeads_;
  const Norm& finalNorm_;
  std::vector<unsigned char> isAlignmentHead_;
  // Where the pieces of the products with d, ffn and vocabulary output rows begin.
  const std::vector<int> modelPieces_, ffnPieces_, vocabularyPieces_;
  mutable CrossAttentionCache cross_;
  mutable std::once_flag spareMade_;
  mutable ScratchPool<DecoderScratch> scratch_;
};

}  // namespace

std::shared_ptr<Model> makeWhisperDecoder(ModelDescription description, const ModelConfiguration& config) {
  return std::make_shared<WhisperDecoder>(std::move(description), config);
}

}  // namespace quindle::platform::ml::whisper
