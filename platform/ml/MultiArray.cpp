/*
 * Allocates, wraps, indexes and converts strided numeric arrays whose elements are reached through
 * an untyped base pointer. The zeroing constructor, uninitialized and wrap each set the count,
 * pointer, owner, shape, strides, type and a fresh storage id. Access by linear index runs through
 * offsetOfLinear, which checks the range and applies the strides, then through valueAtOffset or
 * setValueAtOffset, which pick the element type and check nothing. copy and converted write into
 * new packed memory, where a linear index is already an offset.
 */
#include "platform/ml/MultiArray.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quindle::platform::ml {

namespace {

// Starts at 1 because a null array keeps the id 0. Atomic, so arrays built on several threads at
// once still get different ids.
std::atomic<std::uint64_t> nextStorageId{1};

// An empty shape gives 1, the count of a single scalar; a dimension of 0 gives 0.
std::int64_t checkedCount(const std::vector<int>& shape) {
  std::int64_t n = 1;
  for (int d : shape) {
    if (d < 0) throw std::invalid_argument("multi-array dimension is negative: " + std::to_string(d));
    // Tested before multiplying, since signed overflow is undefined. With n at 2^62 and d at 2 the
    // quotient is 2^62 - 1, so it throws. A zero d is kept out of the division.
    if (d != 0 && n > std::numeric_limits<std::int64_t>::max() / d)
      throw std::invalid_argument("multi-array shape is too large");
    n *= d;
  }
  return n;
}

// Memory from std::aligned_alloc goes back through std::free, which the default deleter would not
// call.
struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};

// 64-byte alignment suits every vector width the kernels use.
std::shared_ptr<void> allocate(std::size_t bytes, bool zero) {
  // std::aligned_alloc is given a multiple of its alignment: 100 bytes become (163 / 64) * 64 =
  // 128. A request for zero bytes still takes a block of 64, so it yields a real pointer.
  const std::size_t rounded = ((bytes + 63) / 64) * 64;
  void* p = std::aligned_alloc(64, rounded == 0 ? 64 : rounded);
  if (p == nullptr) throw std::bad_alloc();
  if (zero) std::memset(p, 0, rounded == 0 ? 64 : rounded);
  return std::shared_ptr<void>(p, AlignedFree{});
}

}  // namespace

std::size_t elementSize(DataType type) {
  switch (type) {
    case DataType::float16:
      return 2;
    case DataType::float32:
      return 4;
    case DataType::int32:
      return 4;
    case DataType::float64:
      return 8;
  }
  // Reached only when the value is none of the enumerators, as after a cast from a number.
  return 0;
}

const char* dataTypeName(DataType type) {
  switch (type) {
    case DataType::float16:
      return "float16";
    case DataType::float32:
      return "float32";
    case DataType::int32:
      return "int32";
    case DataType::float64:
      return "float64";
  }
  return "unknown";
}

// Compares against dataTypeName, so both directions use the same spelling; a new type must join
// this list too. The match is exact, and out is untouched on failure.
bool parseDataType(std::string_view name, DataType& out) {
  for (DataType t : {DataType::float16, DataType::float32, DataType::int32, DataType::float64}) {
    if (name == dataTypeName(t)) {
      out = t;
      return true;
    }
  }
  return false;
}

std::vector<std::int64_t> contiguousStrides(const std::vector<int>& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  std::int64_t s = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = s;
    // A dimension of 0 counts as 1, so the strides further out do not become 0. Shape [2, 3, 4]
    // gives [12, 4, 1]. isContiguous applies the same rule and must change with this one.
    s *= std::max(shape[i], 1);
  }
  return strides;
}

MultiArray::MultiArray(std::vector<int> shape, DataType type) {
  count_ = checkedCount(shape);
  auto mem = allocate(static_cast<std::size_t>(count_) * elementSize(type), true);
  data_ = mem.get();
  owner_ = std::move(mem);
  // Must come before shape is moved from.
  strides_ = contiguousStrides(shape);
  shape_ = std::move(shape);
  type_ = type;
  storageId_ = nextStorageId++;
}

MultiArray MultiArray::uninitialized(std::vector<int> shape, DataType type) {
  MultiArray a;
  a.count_ = checkedCount(shape);
  auto mem = allocate(static_cast<std::size_t>(a.count_) * elementSize(type), false);
  a.data_ = mem.get();
  a.owner_ = std::move(mem);
  a.strides_ = contiguousStrides(shape);
  a.shape_ = std::move(shape);
  a.type_ = type;
  a.storageId_ = nextStorageId++;
  return a;
}

MultiArray MultiArray::wrap(void* data, std::vector<int> shape, std::vector<std::int64_t> strides, DataType type,
                            std::shared_ptr<const void> owner) {
  if (strides.size() != shape.size()) throw std::invalid_argument("multi-array strides and shape differ in rank");
  MultiArray a;
  a.count_ = checkedCount(shape);
  a.data_ = data;
  // Without an owner, a placeholder gives the array a use count of its own, so storageUseCount
  // still counts its copies and two separate wraps of one address do not compare as shared.
  // Keeping the memory alive is then up to the caller.
  a.owner_ = owner ? std::move(owner) : std::shared_ptr<const void>(std::make_shared<int>(0));
  a.shape_ = std::move(shape);
  a.strides_ = std::move(strides);
  a.type_ = type;
  a.storageId_ = nextStorageId++;
  return a;
}

// Asked on every decoder step, so it walks the shape rather than building the strides to compare.
bool MultiArray::isContiguous() const {
  std::int64_t expected = 1;
  for (std::size_t i = shape_.size(); i-- > 0;) {
    // Strict even for a dimension of length 1, whose stride never moves an address; copy then
    // takes its element-by-element path with the same result.
    if (strides_[i] != expected) return false;
    expected *= std::max(shape_[i], 1);
  }
  return true;
}

std::int64_t MultiArray::offsetOfLinear(std::int64_t linearIndex) const {
  // Also protects the loop below: a dimension of 0 makes count_ 0, so each index throws here
  // before a remainder by zero.
  if (linearIndex < 0 || linearIndex >= count_)
    throw std::out_of_range("multi-array index " + std::to_string(linearIndex) + " outside " + describe());
  std::int64_t offset = 0;
  // Peels off the last dimension first. For shape [2, 3], strides [4, 1] and index 4: 4 % 3 = 1
  // adds 1, then 4 / 3 = 1 adds 4, giving offset 5.
  for (std::size_t i = shape_.size(); i-- > 0;) {
    const std::int64_t d = shape_[i];
    offset += (linearIndex % d) * strides_[i];
    linearIndex /= d;
  }
  return offset;
}

std::int64_t MultiArray::offsetOf(std::span<const int> index) const {
  if (index.size() != shape_.size()) throw std::out_of_range("multi-array index rank differs from " + describe());
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (index[i] < 0 || index[i] >= shape_[i]) throw std::out_of_range("multi-array index outside " + describe());
    offset += index[i] * strides_[i];
  }
  return offset;
}

double MultiArray::valueAtOffset(std::int64_t offset) const {
  switch (type_) {
    case DataType::float16:
      return static_cast<const Float16*>(data_)[offset].toFloat();
    case DataType::float32:
      return static_cast<const float*>(data_)[offset];
    case DataType::int32:
      return static_cast<const std::int32_t*>(data_)[offset];
    case DataType::float64:
      return static_cast<const double*>(data_)[offset];
  }
  return 0;
}

void MultiArray::setValueAtOffset(std::int64_t offset, double v) {
  switch (type_) {
    case DataType::float16:
      static_cast<Float16*>(data_)[offset] = Float16(static_cast<float>(v));
      break;
    case DataType::float32:
      static_cast<float*>(data_)[offset] = static_cast<float>(v);
      break;
    case DataType::int32: {
      // Out-of-range and NaN values would be undefined behaviour in a plain cast.
      double t = std::trunc(v);
      // The negated comparison also lets NaN in, which becomes 0. At the other end 3e9 is held to
      // 2147483647.
      if (!(t >= -2147483648.0)) t = std::isnan(v) ? 0.0 : -2147483648.0;
      if (t > 2147483647.0) t = 2147483647.0;
      static_cast<std::int32_t*>(data_)[offset] = static_cast<std::int32_t>(t);
      break;
    }
    case DataType::float64:
      static_cast<double*>(data_)[offset] = v;
      break;
  }
}

double MultiArray::value(std::int64_t linearIndex) const { return valueAtOffset(offsetOfLinear(linearIndex)); }

void MultiArray::setValue(std::int64_t linearIndex, double v) { setValueAtOffset(offsetOfLinear(linearIndex), v); }

void MultiArray::fill(double v) {
  for (std::int64_t i = 0; i < count_; ++i) setValueAtOffset(offsetOfLinear(i), v);
}

void MultiArray::fill(Float16 v) {
  // Throws for another element type before anything is written.
  auto* p = data<Float16>();
  for (std::int64_t i = 0; i < count_; ++i) p[offsetOfLinear(i)] = v;
}

MultiArray MultiArray::copy() const {
  if (isNull()) return {};
  MultiArray out = uninitialized(shape_, type_);
  const std::size_t es = elementSize(type_);
  if (isContiguous()) {
    std::memcpy(out.data_, data_, static_cast<std::size_t>(count_) * es);
  } else {
    auto* dst = static_cast<unsigned char*>(out.data_);
    const auto* src = static_cast<const unsigned char*>(data_);
    // The target is packed, so element i starts at byte i * es; only the source needs its strides.
    for (std::int64_t i = 0; i < count_; ++i)
      std::memcpy(dst + i * es, src + offsetOfLinear(i) * static_cast<std::int64_t>(es), es);
  }
  return out;
}

MultiArray MultiArray::converted(DataType type) const {
  if (type == type_) return copy();
  MultiArray out = uninitialized(shape_, type);
  // Each element passes through double, which holds every int32 and float exactly, so rounding or
  // truncation happens in the write. out is contiguous, so i serves as its offset.
  for (std::int64_t i = 0; i < count_; ++i) out.setValueAtOffset(i, value(i));
  return out;
}

std::vector<float> MultiArray::toFloats() const {
  std::vector<float> out(static_cast<std::size_t>(count_));
  for (std::int64_t i = 0; i < count_; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(value(i));
  return out;
}

std::string MultiArray::describe() const {
  std::string s = "[";
  for (std::size_t i = 0; i < shape_.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape_[i]);
  }
  s += "] ";
  s += dataTypeName(type_);
  return s;
}

void MultiArray::checkType(DataType t) const {
  if (t != type_)
    throw std::logic_error(std::string("multi-array holds ") + dataTypeName(type_) + ", not " + dataTypeName(t));
}

}  // namespace quindle::platform::ml
