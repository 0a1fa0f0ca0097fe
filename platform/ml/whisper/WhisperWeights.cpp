#include "platform/ml/whisper/WhisperWeights.h"

#include "platform/ml/ModelError.h"
#include "platform/ml/kernels/ref/RefKernels.h"

namespace quindle::platform::ml::whisper {

namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

}  // namespace

WeightReader::WeightReader(std::shared_ptr<const Safetensors> file, std::string prefix)
    : file_(std::move(file)), prefix_(std::move(prefix)) {}

bool WeightReader::has(const std::string& name) const { return file_->find(prefix_ + name) != nullptr; }

const TensorView& WeightReader::tensor(const std::string& fullName, const std::vector<std::int64_t>& shape) const {
  const TensorView* t = file_->find(fullName);
  const std::string where = "weights file " + file_->source() + ": tensor '" + fullName + "'";
  if (t == nullptr) throw ModelError(where + " is missing");
  if (t->type != TensorType::f16 && t->type != TensorType::bf16 && t->type != TensorType::f32)
    throw ModelError(where + " has dtype " + tensorTypeName(t->type) + ", expected F16, BF16 or F32");
  if (t->shape != shape)
    throw ModelError(where + " has shape " + shapeText(t->shape) + ", expected " + shapeText(shape));
  return *t;
}

kernels::WeightMatrix WeightReader::matrix(const std::string& name, int rows, int cols, int kernel,
                                           bool absoluteName) const {
  std::vector<std::int64_t> shape{rows, cols};
  if (kernel > 1) shape = {rows, cols / kernel, kernel};
  const TensorView& t = tensor(absoluteName ? name : prefix_ + name, shape);
  kernels::WeightMatrix m;
  m.data = t.data;
  m.type = t.type == TensorType::f16 ? kernels::WeightType::f16
           : t.type == TensorType::bf16 ? kernels::WeightType::bf16
                                        : kernels::WeightType::f32;
  m.rows = rows;
  m.cols = cols;
  m.stride = cols;
  return m;
}

std::vector<float> WeightReader::vector(const std::string& name, int n) const {
  // A vector is stored as [n]; read it through a one-row matrix view.
  const TensorView& t = tensor(prefix_ + name, {n});
  kernels::WeightMatrix row{t.data,
                            t.type == TensorType::f16    ? kernels::WeightType::f16
                            : t.type == TensorType::bf16 ? kernels::WeightType::bf16
                                                         : kernels::WeightType::f32,
                            1, n, n};
  std::vector<float> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = kernels::ref::weightAt(row, 0, i);
  return out;
}

Linear WeightReader::linear(const std::string& name, int out, int in, bool bias) const {
  Linear l;
  l.w = matrix(name + ".weight", out, in);
  if (bias) l.bias = vector(name + ".bias", out);
  return l;
}

Norm WeightReader::norm(const std::string& name, int n) const {
  return Norm{vector(name + ".weight", n), vector(name + ".bias", n)};
}

Attention WeightReader::attention(const std::string& name, int d) const {
  // Whisper's key projection has no bias.
  return Attention{linear(name + ".q_proj", d, d, true), linear(name + ".k_proj", d, d, false),
                   linear(name + ".v_proj", d, d, true), linear(name + ".out_proj", d, d, true)};
}

void applyLinear(const kernels::KernelSet& k, ThreadPool* pool, const Linear& layer, const float* x, int m, float* y) {
  kernels::LinearArgs a;
  a.x = x;
  a.m = m;
  a.ldx = layer.w.cols;
  a.w = layer.w;
  a.bias = layer.bias.empty() ? nullptr : layer.bias.data();
  a.y = y;
  a.ldy = layer.w.rows;
  k.linear(a, pool);
}

}  // namespace quindle::platform::ml::whisper
