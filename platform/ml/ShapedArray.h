#pragma once
// A shaped array of values held by value (not shared): the typed, copyable view of a multi-array.
#include <cstdint>
#include <vector>

#include "platform/ml/MultiArray.h"

namespace quindle::platform::ml {

template <class T>
struct ShapedArray {
  std::vector<int> shape;
  std::vector<T> scalars;  // row-major

  /// The values of a multi-array converted to T, in row-major order.
  [[nodiscard]] static ShapedArray from(const MultiArray& array) {
    ShapedArray out;
    out.shape = array.shape();
    out.scalars.reserve(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) {
      if constexpr (std::is_same_v<T, Float16>) {
        if (array.dataType() == DataType::float16) {
          out.scalars.push_back(array.data<Float16>()[array.offsetOfLinear(i)]);
        } else {
          out.scalars.push_back(Float16(static_cast<float>(array.value(i))));
        }
      } else {
        out.scalars.push_back(static_cast<T>(array.value(i)));
      }
    }
    return out;
  }

  /// A new contiguous multi-array of T's element type holding these values.
  [[nodiscard]] MultiArray toMultiArray() const {
    MultiArray out = MultiArray::uninitialized(shape, DataTypeOf<T>::value);
    T* p = out.data<T>();
    for (std::size_t i = 0; i < scalars.size() && static_cast<std::int64_t>(i) < out.count(); ++i) p[i] = scalars[i];
    return out;
  }
};

}  // namespace quindle::platform::ml
