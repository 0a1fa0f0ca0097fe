#include "platform/ml/diarizer/DiarizerRuntime.h"

#include <cstring>

#include "platform/ml/ModelError.h"

namespace quindle::platform::ml::diarizer {

namespace {

// Memory offset of the first element of the innermost row number `outer`.
std::int64_t rowOffset(const MultiArray& array, std::int64_t outer) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  std::int64_t offset = 0;
  for (std::size_t d = shape.size() - 1; d-- > 0;) {
    const std::int64_t extent = shape[d];
    offset += (outer % extent) * strides[d];
    outer /= extent;
  }
  return offset;
}

}  // namespace

void readRow(const MultiArray& array, std::int64_t outer, float* dst) {
  const float* src = array.data<float>() + rowOffset(array, outer);
  const int n = array.shape().back();
  const std::int64_t step = array.strides().back();
  if (step == 1) {
    std::memcpy(dst, src, sizeof(float) * static_cast<std::size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) dst[i] = src[i * step];
  }
}

void writeRow(MultiArray& array, std::int64_t outer, const float* values) {
  float* dst = array.data<float>() + rowOffset(array, outer);
  const int n = array.shape().back();
  const std::int64_t step = array.strides().back();
  for (int i = 0; i < n; ++i) dst[i * step] = values[i];
}

MultiArray outputArray(const PredictionOptions& options, const std::string& name, const std::vector<int>& shape,
                       const std::string& architecture) {
  if (const auto it = options.outputBackings.find(name); it != options.outputBackings.end()) {
    if (it->second.shape() != shape)
      throw ModelError(architecture + ": output backing '" + name + "' has shape " + shapeText(it->second.shape()) +
                       ", this prediction gives " + shapeText(shape));
    return it->second;
  }
  return MultiArray::uninitialized(shape, DataType::float32);
}

}  // namespace quindle::platform::ml::diarizer
