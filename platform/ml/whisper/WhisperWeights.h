#pragma once
// The tensors of a Whisper checkpoint as the networks use them, read by name from a safetensors file
// with the shape each must have. Matrices point into the mapped file in their stored 16- or 32-bit
// form; only the small vectors (biases, norms) are widened to float at load.
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/Safetensors.h"
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::whisper {

struct Linear {
  kernels::WeightMatrix w;
  std::vector<float> bias;  // empty when the layer has none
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
  WeightReader(std::shared_ptr<const Safetensors> file, std::string prefix);

  [[nodiscard]] bool has(const std::string& name) const;
  /// A matrix of shape [rows, cols], or [rows, cols / k, k] when `kernel` > 1 (a 1-D convolution).
  [[nodiscard]] kernels::WeightMatrix matrix(const std::string& name, int rows, int cols, int kernel = 1,
                                             bool absoluteName = false) const;
  [[nodiscard]] std::vector<float> vector(const std::string& name, int n) const;
  [[nodiscard]] Linear linear(const std::string& name, int out, int in, bool bias) const;
  [[nodiscard]] Norm norm(const std::string& name, int n) const;
  [[nodiscard]] Attention attention(const std::string& name, int d) const;

  [[nodiscard]] const std::shared_ptr<const Safetensors>& file() const { return file_; }

 private:
  [[nodiscard]] const TensorView& tensor(const std::string& fullName, const std::vector<std::int64_t>& shape) const;

  std::shared_ptr<const Safetensors> file_;
  std::string prefix_;
};

/// Applies a linear layer to m rows of x (row stride = in) into y (row stride = out).
void applyLinear(const kernels::KernelSet& k, ThreadPool* pool, const Linear& layer, const float* x, int m, float* y);

}  // namespace quindle::platform::ml::whisper
