#pragma once
// The tensors of a Whisper checkpoint as the networks use them, read by name from a safetensors file
// with the shape each must have. Matrices point into the mapped file in their stored 16- or 32-bit
// form; only the small vectors (biases, norms) are widened to float at load. In the 8-bit form every
// matrix is quantized (one scale per output channel, or per block of columns of a row), or read back from
// a stored copy of an earlier load's quantized matrices, and the mapped 16-bit pages are given back.
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/ModelDescription.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/WeightBuffer.h"
#include "platform/ml/WeightCache.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/whisper/WhisperParameters.h"

namespace quindle::platform::ml {
class PackedCopyReader;
}

namespace quindle::platform::ml::whisper {

struct StoredPacking;

struct Linear {
  kernels::WeightMatrix w;
  std::vector<float> bias;  // empty when the layer has none
  /// Set for layers that run many rows at a time, when the processor allows the bf16 products.
  std::unique_ptr<kernels::PackedLinear> packed;
};

enum class WeightForm { float16, int8 };

using platform::ml::WeightBuffer;

/// Matrices the reader made or copied rather than mapped. A model keeps it as long as its weights.
class WeightStore {
 public:
  struct Quantized {
    std::int8_t* values = nullptr;  // in the store's memory
    std::size_t count = 0;          // values
    std::vector<float> scales;
  };
  std::deque<Quantized> matrices;

  /// `bytes` of the store's memory, on a cache line of their own. Matrices go one after another into
  /// buffers of many huge pages: a matrix of a few hundred kilobytes in a buffer of its own stays in small
  /// pages, and a step streaming dozens of them paid a TLB miss every 4 KiB.
  [[nodiscard]] void* allocate(std::size_t bytes);

 private:
  std::deque<WeightBuffer> buffers_;
  std::size_t used_ = 0;  // of the newest shared buffer
  WeightBuffer* shared_ = nullptr;
};

struct Norm {
  std::vector<float> gamma;
  std::vector<float> beta;
};

struct Attention {
  Linear q, k, v, out;
};

struct EncoderLayer {
  Norm attnNorm;
  Attention attn;
  Norm ffnNorm;
  Linear fc1, fc2;
};

struct DecoderLayer {
  Norm selfNorm;
  Attention self;
  Norm crossNorm;
  Attention cross;
  Norm ffnNorm;
  Linear fc1, fc2;
};

/// Reads tensors "<prefix><name>". Every error names the file and the full tensor name.
class WeightReader {
 public:
  /// `scaleBlock`: columns per 8-bit scale (a multiple of 16), or 0 for one scale per row.
  WeightReader(std::shared_ptr<const Safetensors> file, std::string prefix, WeightForm form = WeightForm::float16,
               int scaleBlock = 0);
  /// In the 8-bit form, with the stored copy `stored` of the quantized matrices: where that copy is there
  /// and was made for these weights, the matrices are read back from it instead of being quantized;
  /// otherwise they are quantized and stored in it. Both happen in finishQuantized().
  WeightReader(std::shared_ptr<const Safetensors> file, std::string prefix, WeightForm form, int scaleBlock,
               const StoredPacking& stored);
  ~WeightReader();
  WeightReader(const WeightReader&) = delete;
  WeightReader& operator=(const WeightReader&) = delete;

  [[nodiscard]] bool has(const std::string& name) const;
  /// A matrix of shape [rows, cols], or [rows, cols / k, k] when `kernel` > 1 (a 1-D convolution).
  /// In the 8-bit form the matrix is quantized (unless `keep16`) and its mapped pages released.
  [[nodiscard]] kernels::WeightMatrix matrix(const std::string& name, int rows, int cols, int kernel = 1,
                                             bool absoluteName = false, bool keep16 = false);
  [[nodiscard]] std::vector<float> vector(const std::string& name, int n) const;
  [[nodiscard]] Linear linear(const std::string& name, int out, int in, bool bias);
  [[nodiscard]] Norm norm(const std::string& name, int n) const;
  [[nodiscard]] Attention attention(const std::string& name, int d);
  /// An attention's query, key and value weights (and biases, the key's zero) as one matrix of 3·d rows in
  /// the process's own memory, a head at a time: head h's `d / heads` query rows, then its key rows, then
  /// its value rows. A one-token step streams one block per head instead of three short ones. Takes the
  /// three from `a`, whose weights are empty afterwards (the 8-bit form's may be rearranged in place). In
  /// the 8-bit form it comes after finishQuantized().
  [[nodiscard]] Linear stackedHeads(Attention& a, int heads);
  /// Copies a mapped matrix into the process's own memory (huge pages) and gives the mapped pages back.
  /// For matrices a one-token product streams at every step; the 8-bit form is there already.
  void makeResident(kernels::WeightMatrix& m);
  /// The same for several matrices, copied by every thread of `pool` at once.
  void makeResident(std::span<kernels::WeightMatrix* const> matrices, ThreadPool& pool);

  /// With a stored copy: fills the quantized matrices read so far from the copy on `pool`, or, where there
  /// is no usable copy (a stale, truncated or corrupt one is said in one log line and never used), quantizes
  /// them and stores the copy. Must come before any of those matrices is used. Without one: nothing.
  void finishQuantized(ThreadPool& pool);

  [[nodiscard]] const std::shared_ptr<const Safetensors>& file() const { return file_; }
  [[nodiscard]] std::shared_ptr<const WeightStore> store() const { return store_; }

 private:
  [[nodiscard]] const TensorView& tensor(const std::string& fullName, const std::vector<std::int64_t>& shape) const;

  std::shared_ptr<const Safetensors> file_;
  std::string prefix_;
  WeightForm form_;
  int scaleBlock_;
  std::shared_ptr<WeightStore> store_ = std::make_shared<WeightStore>();

  // The stored copy, when there is one: where it is and what it must have been made for, the copy itself
  // while it looks usable, and each quantized matrix with the mapped matrix it comes from.
  struct Stored;
  std::unique_ptr<Stored> stored_;
};

/// Prepares the layer's many-row products (converts its weight once to the bf16 layout and gives back the
/// mapped 16-bit pages it came from); leaves the layer as it was where the processor does not allow them.
/// `scratch` (may be null): see WeightBuffer::scratch.
void packForManyRows(Linear& layer, WeightBuffer* scratch = nullptr);
/// The same for int8 products: quantizes the layer's 16-bit weight once, one scale per output channel,
/// and gives back the mapped pages; leaves the layer as it was where those products cannot run here.
void packForInt8Products(Linear& layer, WeightBuffer* scratch = nullptr);

/// Gives the pages of a mapped range back to the system: the weights were copied or converted, and the
/// mapping would otherwise keep them resident. Only whole pages inside the range are released.
void releaseMappedPages(const void* data, std::size_t bytes);

/// What a network's weights depend on, as a cache key: the weights file's identity, the tensor prefix, the
/// architecture with its parameters (the weight form and block among them) and whether the reference
/// kernels run it (they take the matrices unpacked). Nothing when the file cannot be examined.
[[nodiscard]] std::optional<std::string> weightKey(const std::string& architecture, const WhisperParameters& p,
                                                   const WeightsLocation& where, bool referenceKernels);

/// The network's weights from `load`, shared with every other model loaded from the same weights.
/// `load(where, p, referenceKernels)` builds the set.
template <class Weights, class Load>
[[nodiscard]] std::shared_ptr<const Weights> sharedWeights(const std::string& architecture, const WhisperParameters& p,
                                                           const WeightsLocation& where, bool referenceKernels,
                                                           Load&& load) {
  auto build = [&] { return load(where, p, referenceKernels); };
  const std::optional<std::string> key = weightKey(architecture, p, where, referenceKernels);
  return key ? WeightCache::shared().get<Weights>(*key, build) : build();
}

/// One layer's product for one input row, as part of a pass over several (see applyToOneRow).
struct RowProduct {
  const Linear* layer = nullptr;
  float* y = nullptr;  // [layer outputs]
};

/// Applies up to four layers that read the same row x ([in]) in one parallel pass: their output rows are
/// cut into chunks spread over the pool, so the threads meet once for all of them, not once per layer.
/// `epilogue` goes on every output.
void applyToOneRow(const kernels::KernelSet& k, ThreadPool* pool, std::initializer_list<RowProduct> products,
                   const float* x, kernels::Epilogue epilogue = kernels::Epilogue::none);

/// Applies a linear layer to m rows of x (row stride = in) into y (row stride = out), then `epilogue`.
void applyLinear(const kernels::KernelSet& k, ThreadPool* pool, const Linear& layer, const float* x, int m, float* y,
                 kernels::Epilogue epilogue = kernels::Epilogue::none);

}  // namespace quindle::platform::ml::whisper
