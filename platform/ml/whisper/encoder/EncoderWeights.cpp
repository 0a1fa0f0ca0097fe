#include "platform/ml/whisper/encoder/EncoderWeights.h"

#include <cstring>
#include <exception>
#include <mutex>

#include "platform/ml/ThreadPool.h"
#include "platform/ml/WeightBuffer.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/whisper/StoredPacking.h"

namespace quindle::platform::ml::whisper {

namespace {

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

}  // namespace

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

}  // namespace quindle::platform::ml::whisper
