#include "platform/ml/diarizer/DiarizerWeights.h"

#include <cmath>
#include <cstring>

#include "platform/ml/Float16.h"
#include "platform/ml/ModelError.h"

namespace quindle::platform::ml::diarizer {

namespace {

std::string dimsText(const std::vector<std::int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

float bf16ToFloat(std::uint16_t v) {
  const std::uint32_t bits = static_cast<std::uint32_t>(v) << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

TensorReader::TensorReader(const ModelDescription& description, std::string architecture)
    : architecture_(std::move(architecture)), storage_(std::make_shared<Storage>()) {
  if (!description.weights) throw ModelError(architecture_ + ": the description names no weights file");
  prefix_ = description.weights->prefix;
  storage_->file = Safetensors::open(description.weights->file);
}

bool TensorReader::has(const std::string& name) const { return storage_->file->find(prefix_ + name) != nullptr; }

std::vector<double> TensorReader::doubles(const std::string& name, const std::vector<std::int64_t>& shape) {
  const std::string full = prefix_ + name;
  const TensorView* t = storage_->file->find(full);
  if (t == nullptr || t->type != TensorType::f64) {
    const auto f = floats(name, shape);
    return {f.begin(), f.end()};
  }
  if (t->shape != shape)
    throw ModelError(architecture_ + ": tensor '" + full + "' has shape " + dimsText(t->shape) + ", expected " +
                     dimsText(shape));
  std::vector<double> out(static_cast<std::size_t>(t->elementCount()));
  std::memcpy(out.data(), t->data, out.size() * sizeof(double));
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!std::isfinite(out[i]))
      throw ModelError(architecture_ + ": tensor '" + full + "' holds a non-finite value at element " +
                       std::to_string(i));
  return out;
}

std::span<const float> TensorReader::floats(const std::string& name, const std::vector<std::int64_t>& shape) {
  const std::string full = prefix_ + name;
  const TensorView* t = storage_->file->find(full);
  if (t == nullptr)
    throw ModelError(architecture_ + ": tensor '" + full + "' is missing from " + storage_->file->source());
  if (t->shape != shape)
    throw ModelError(architecture_ + ": tensor '" + full + "' has shape " + dimsText(t->shape) + ", expected " +
                     dimsText(shape));
  const std::size_t n = static_cast<std::size_t>(t->elementCount());
  std::span<const float> out;
  switch (t->type) {
    case TensorType::f32:
      out = {reinterpret_cast<const float*>(t->data), n};
      break;
    case TensorType::f16:
    case TensorType::bf16: {
      auto& v = storage_->widened.emplace_back(n);
      const auto* src = reinterpret_cast<const std::uint16_t*>(t->data);
      for (std::size_t i = 0; i < n; ++i)
        v[i] = t->type == TensorType::f16 ? halfBitsToFloat(src[i]) : bf16ToFloat(src[i]);
      out = v;
      break;
    }
    default:
      throw ModelError(architecture_ + ": tensor '" + full + "' holds " + tensorTypeName(t->type) +
                       ", expected F32, F16 or BF16");
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(out[i]))
      throw ModelError(architecture_ + ": tensor '" + full + "' holds a non-finite value at element " +
                       std::to_string(i));
  return out;
}

}  // namespace quindle::platform::ml::diarizer
