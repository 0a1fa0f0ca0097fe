#include "engine/Core/Text/LogitsFiltering.h"

#include <algorithm>

namespace quindle::engine {

using platform::ml::DataType;
using platform::ml::Float16;
using platform::ml::MultiArray;

namespace {

void store(MultiArray& array, std::int64_t offset, Float16 value) {
  if (array.dataType() == DataType::float16) {
    array.data<Float16>()[offset] = value;
  } else {
    array.setValueAtOffset(offset, value.toFloat());
  }
}

}  // namespace

void fill(MultiArray& array, std::span<const LogitsIndex> indexes, Float16 value) {
  const auto& strides = array.strides();
  const auto& shape = array.shape();
  const std::size_t rank = std::min(strides.size(), std::size_t{3});
  for (const auto& index : indexes) {
    std::int64_t offset = 0;
    bool inside = true;
    for (std::size_t j = 0; j < rank; ++j) {
      if (index[j] < 0 || index[j] >= shape[j]) {
        inside = false;
        break;
      }
      offset += index[j] * strides[j];
    }
    if (inside) store(array, offset, value);
  }
}

bool isFlatVector(const MultiArray& array) {
  const auto& shape = array.shape();
  return !shape.empty() && array.count() == shape.back() && array.strides().back() == 1;
}

void fillLastDimension(MultiArray& array, int begin, int end, Float16 value) {
  const auto& shape = array.shape();
  if (shape.empty()) return;
  const int last = shape.back();
  begin = std::max(begin, 0);
  end = std::min(end, last);
  const std::int64_t stride = array.strides().back();
  for (int i = begin; i < end; ++i) store(array, i * stride, value);
}

}  // namespace quindle::engine
