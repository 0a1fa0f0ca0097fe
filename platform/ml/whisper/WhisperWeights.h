#pragma once
// The tensors of a Whisper checkpoint as the networks use them, read by name from a safetensors file
// with the shape each must have. Matrices point into the mapped file in their stored 16- or 32-bit
// form; only the small vectors (biases, norms) are widened to float at load. In the 8-bit form every
// matrix is quantized at load (one scale per output channel) and the mapped 16-bit pages are given back.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/Safetensors.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/PackedLinear.h"

namespace quindle::platform::ml::whisper {

struct Linear {
  kernels::WeightMatrix w;
  std::vector<float> bias;  // empty when the layer has none
  /// Set for layers that run many rows at a time, when the processor allows the bf16 products.
  std::unique_ptr<kernels::PackedLinear> packed;
};

enum class WeightForm { float16, int8 };

/// Matrices the reader made rather than mapped (the 8-bit form). A model keeps it as long as its weights.
struct WeightStore {
  struct Quantized {
    std::vector<std::int8_t> values;
    std::vector<float> scales;
  };
  std::deque<Quantized> matrices;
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
  WeightReader(std::shared_ptr<const Safetensors> file, std::string prefix, WeightForm form = WeightForm::float16);

  [[nodiscard]] bool has(const std::string& name) const;
  /// A matrix of shape [rows, cols], or [rows, cols / k, k] when `kernel` > 1 (a 1-D convolution).
  /// In the 8-bit form the matrix is quantized (unless `keep16`) and its mapped pages released.
  [[nodiscard]] kernels::WeightMatrix matrix(const std::string& name, int rows, int cols, int kernel = 1,
                                             bool absoluteName = false, bool keep16 = false);
  [[nodiscard]] std::vector<float> vector(const std::string& name, int n) const;
  [[nodiscard]] Linear linear(const std::string& name, int out, int in, bool bias);
  [[nodiscard]] Norm norm(const std::string& name, int n) const;
  [[nodiscard]] Attention attention(const std::string& name, int d);

  [[nodiscard]] const std::shared_ptr<const Safetensors>& file() const { return file_; }
  [[nodiscard]] std::shared_ptr<const WeightStore> store() const { return store_; }

 private:
  [[nodiscard]] const TensorView& tensor(const std::string& fullName, const std::vector<std::int64_t>& shape) const;

  std::shared_ptr<const Safetensors> file_;
  std::string prefix_;
  WeightForm form_;
  std::shared_ptr<WeightStore> store_ = std::make_shared<WeightStore>();
};

/// Prepares the layer's many-row products (converts its weight once to the bf16 layout and gives back the
/// mapped 16-bit pages it came from); leaves the layer as it was where the processor does not allow them.
void packForManyRows(Linear& layer);

/// Gives the pages of a mapped range back to the system: the weights were copied or converted, and the
/// mapping would otherwise keep them resident. Only whole pages inside the range are released.
void releaseMappedPages(const void* data, std::size_t bytes);

/// Applies a linear layer to m rows of x (row stride = in) into y (row stride = out), then `epilogue`.
void applyLinear(const kernels::KernelSet& k, ThreadPool* pool, const Linear& layer, const float* x, int m, float* y,
                 kernels::Epilogue epilogue = kernels::Epilogue::none);

}  // namespace quindle::platform::ml::whisper
