#pragma once
// A multi-dimensional array of 16-bit float, 32-bit float, 32-bit integer or 64-bit float elements with a
// shape and strides (in elements). Copies share the same elements: a MultiArray is a reference, like the
// arrays a model takes and returns, so a record holding one sees every change made through another copy.
// Not locked: callers that share one array between threads order their own reads and writes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ml/Float16.h"

namespace quindle::platform::ml {

enum class DataType { float16, float32, int32, float64 };

[[nodiscard]] std::size_t elementSize(DataType type);
[[nodiscard]] const char* dataTypeName(DataType type);  // "float16", "float32", "int32", "float64"
[[nodiscard]] bool parseDataType(std::string_view name, DataType& out);

template <class T>
struct DataTypeOf;
template <>
struct DataTypeOf<Float16> {
  static constexpr DataType value = DataType::float16;
};
template <>
struct DataTypeOf<float> {
  static constexpr DataType value = DataType::float32;
};
template <>
struct DataTypeOf<std::int32_t> {
  static constexpr DataType value = DataType::int32;
};
template <>
struct DataTypeOf<double> {
  static constexpr DataType value = DataType::float64;
};

/// Row-major strides (in elements) of a shape.
[[nodiscard]] std::vector<std::int64_t> contiguousStrides(const std::vector<int>& shape);

class MultiArray {
 public:
  /// A null array (no shape, no elements); `isNull()` is true.
  MultiArray() = default;

  /// A new contiguous array with every element zero.
  MultiArray(std::vector<int> shape, DataType type);

  /// A new contiguous array whose elements are left as allocated.
  [[nodiscard]] static MultiArray uninitialized(std::vector<int> shape, DataType type);

  /// Wraps memory owned elsewhere; `owner` keeps it alive as long as any copy of the array lives.
  /// Strides are in elements; the caller guarantees that every addressed element lies inside the memory.
  [[nodiscard]] static MultiArray wrap(void* data, std::vector<int> shape, std::vector<std::int64_t> strides,
                                       DataType type, std::shared_ptr<const void> owner);

  [[nodiscard]] bool isNull() const { return data_ == nullptr && shape_.empty(); }
  [[nodiscard]] DataType dataType() const { return type_; }
  [[nodiscard]] const std::vector<int>& shape() const { return shape_; }
  [[nodiscard]] const std::vector<std::int64_t>& strides() const { return strides_; }
  [[nodiscard]] std::int64_t count() const { return count_; }
  [[nodiscard]] bool isContiguous() const;

  /// Memory offset (in elements) of the element at a row-major linear index, through the strides.
  [[nodiscard]] std::int64_t offsetOfLinear(std::int64_t linearIndex) const;
  /// Memory offset (in elements) of the element at a full index.
  [[nodiscard]] std::int64_t offsetOf(std::span<const int> index) const;
  [[nodiscard]] std::int64_t offsetOf(std::initializer_list<int> index) const {
    return offsetOf(std::span<const int>(index.begin(), index.size()));
  }

  /// Element at a row-major linear index (through the strides), converted to double.
  [[nodiscard]] double value(std::int64_t linearIndex) const;
  /// Writes an element at a row-major linear index, converted to the element type
  /// (integers truncate toward zero, 16-bit floats round to nearest even).
  void setValue(std::int64_t linearIndex, double v);
  [[nodiscard]] double valueAtOffset(std::int64_t offset) const;
  void setValueAtOffset(std::int64_t offset, double v);

  /// Typed base pointer; the element type must be T (checked; a mismatch throws std::logic_error).
  template <class T>
  [[nodiscard]] T* data() const {
    checkType(DataTypeOf<std::remove_const_t<T>>::value);
    return static_cast<T*>(data_);
  }
  [[nodiscard]] void* rawData() const { return data_; }

  /// Sets every element to v.
  void fill(double v);
  /// Sets every element to a 16-bit pattern; the array must hold 16-bit floats.
  void fill(Float16 v);

  /// A new contiguous array of the same shape and type holding the same values.
  [[nodiscard]] MultiArray copy() const;
  /// A new contiguous array of the same shape holding the values converted to `type`.
  [[nodiscard]] MultiArray converted(DataType type) const;
  /// Every element converted to float, in row-major order.
  [[nodiscard]] std::vector<float> toFloats() const;

  /// True when both refer to the same elements (same memory and layout).
  [[nodiscard]] bool sharesStorageWith(const MultiArray& other) const {
    return data_ == other.data_ && owner_ == other.owner_;
  }
  /// How many arrays currently refer to this storage (0 for a null array). A model uses it to reuse an
  /// output buffer that nobody holds any more.
  [[nodiscard]] long storageUseCount() const { return owner_.use_count(); }
  /// An identifier of the storage, unique for the life of the process.
  [[nodiscard]] std::uint64_t storageId() const { return storageId_; }

  /// "[1, 80, 1, 3000] float16"
  [[nodiscard]] std::string describe() const;

 private:
  void checkType(DataType t) const;

  void* data_ = nullptr;
  std::shared_ptr<const void> owner_;
  std::vector<int> shape_;
  std::vector<std::int64_t> strides_;
  std::int64_t count_ = 0;
  DataType type_ = DataType::float32;
  std::uint64_t storageId_ = 0;
};

}  // namespace quindle::platform::ml
