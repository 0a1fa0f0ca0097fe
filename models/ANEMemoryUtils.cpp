/*
 * Computes padded strides, allocates storage to match and copies or views arrays through them.
 * createAlignedArray and createZeroCopyView both take their default layout from
 * calculateOptimalStrides and measure storage with storageElements, so the two have to agree on
 * what a shape occupies. Sizes and offsets are counted in elements until getElementSize turns them
 * into bytes.
 */
#include "models/ANEMemoryUtils.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/ml/Float16.h"

namespace quindle::models::ANEMemoryUtils {

namespace {

using platform::ml::DataType;
using platform::ml::MultiArray;

const char* caseText(ANEMemoryError::Case c) {
  switch (c) {
    case ANEMemoryError::Case::allocationFailed:
      return "ANE memory allocation failed";
    case ANEMemoryError::Case::invalidShape:
      return "ANE memory layout does not fit the shape";
    case ANEMemoryError::Case::unsupportedDataType:
      return "ANE memory conversion does not support the data type";
  }
  return "ANE memory error";
}

// The storage's element count (stride[0] × d0), or nothing when it overflows.
std::optional<std::int64_t> storageElements(const std::vector<int>& shape, const std::vector<std::int64_t>& strides) {
  // An empty shape has no strides[0] to read, so it has to return before the lines below.
  if (shape.empty()) return 0;
  for (int d : shape)
    if (d < 0) return std::nullopt;
  // Dividing first detects an overflow without causing one. The stride is 0 when an inner
  // dimension is 0, as for [3, 0], and must not become the divisor.
  if (strides[0] != 0 && shape[0] > std::numeric_limits<std::int64_t>::max() / strides[0]) return std::nullopt;
  return strides[0] * shape[0];
}

// When the system does not report its memory, the largest value is returned, so the size limit in
// createAlignedArray no longer refuses a request on that account.
std::int64_t physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<std::int64_t>(pages) * size : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

ANEMemoryError::ANEMemoryError(Case c) : std::runtime_error(caseText(c)), case_(c) {}

std::int64_t getElementSize(DataType type) {
  switch (type) {
    case DataType::float16:
      return 2;
    case DataType::float64:
      return 8;
    default:
      return 4;
  }
}

std::vector<std::int64_t> calculateOptimalStrides(const std::vector<int>& shape) {
  std::vector<std::int64_t> strides(shape.size());
  if (shape.empty()) return strides;
  strides.back() = 1;
  if (shape.size() == 1) return strides;
  const std::int64_t last = shape.back();
  // Saturating: a shape too large for any memory gives a stride no allocation accepts.
  const std::int64_t padded = last > std::numeric_limits<std::int64_t>::max() - aneTileSize
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : (last + aneTileSize - 1) / aneTileSize * aneTileSize;
  strides[shape.size() - 2] = padded;
  // Starts at the third dimension from the end and works outward, so strides[i + 1] is already
  // set. For [3, 5, 10] the padded stride is 16 and the outermost becomes 16 * 5 = 80; with two
  // dimensions the loop does not run.
  for (std::size_t i = shape.size() - 2; i-- > 0;) {
    // A negative dimension counts as 0 here only to keep the arithmetic defined; storageElements
    // rejects the shape afterwards.
    const std::int64_t d = std::max(shape[i + 1], 0);
    strides[i] = d != 0 && strides[i + 1] > std::numeric_limits<std::int64_t>::max() / d
                     ? std::numeric_limits<std::int64_t>::max()
                     : strides[i + 1] * d;
  }
  return strides;
}

MultiArray createAlignedArray(const std::vector<int>& shape, DataType type, bool zeroClear) {
  const auto strides = calculateOptimalStrides(shape);
  const auto elements = storageElements(shape, strides);
  const std::int64_t size = getElementSize(type);
  // Comparing with the quotient keeps elements * size from overflowing before the limit has been
  // applied.
  if (!elements || *elements > physicalMemory() / size) throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
  // aligned_alloc expects a size that is a multiple of the alignment. Seven 32-bit floats take 28
  // bytes and are rounded up to 64; shape [3, 5, 10] needs 240 elements, or 960 bytes, which is a
  // multiple already.
  std::int64_t bytes = (*elements * size + aneAlignment - 1) / aneAlignment * aneAlignment;
  // An array without elements still gets one 64-byte unit, because a request for zero bytes may
  // return null and would be taken for a failure.
  bytes = std::max(bytes, aneAlignment);
  void* memory = std::aligned_alloc(static_cast<std::size_t>(aneAlignment), static_cast<std::size_t>(bytes));
  if (memory == nullptr) throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
  // The owner takes the memory before anything else can throw, and releases it with free, the
  // counterpart of aligned_alloc.
  std::shared_ptr<const void> owner(memory, [](const void* p) { std::free(const_cast<void*>(p)); });
  if (zeroClear) std::memset(memory, 0, static_cast<std::size_t>(bytes));
  return MultiArray::wrap(memory, shape, strides, type, std::move(owner));
}

MultiArray createZeroCopyView(const MultiArray& source, std::int64_t offset, const std::vector<int>& shape,
                              const std::optional<std::vector<std::int64_t>>& strides) {
  const std::vector<std::int64_t> layout = strides ? *strides : calculateOptimalStrides(shape);
  if (layout.size() != shape.size() || offset < 0) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
  const auto needed = storageElements(shape, layout);
  const auto available = storageElements(source.shape(), source.strides());
  // The order of the tests matters: once needed is known to be no more than available, the
  // subtraction cannot go negative. A [5, 10] view needs 80 elements, so in a source of 240 the
  // offset may be at most 160.
  if (!needed || !available || *needed > *available || offset > *available - *needed)
    throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
  // The view holds a handle of the source, so the storage lives as long as the view.
  const auto keep = std::make_shared<const MultiArray>(source);
  auto* base = static_cast<std::byte*>(source.rawData()) + offset * getElementSize(source.dataType());
  return MultiArray::wrap(base, shape, layout, source.dataType(), keep);
}

MultiArray convertToFloat16(const MultiArray& array) {
  if (array.dataType() != DataType::float32) throw ANEMemoryError(ANEMemoryError::Case::unsupportedDataType);
  // Left uncleared because the loop writes each element; the padding between rows keeps whatever
  // the allocation held.
  MultiArray out = createAlignedArray(array.shape(), DataType::float16, false);
  // Row by row through both layouts, so the values line up with the new array's padded strides.
  for (std::int64_t i = 0; i < array.count(); ++i)
    out.setValueAtOffset(out.offsetOfLinear(i), array.valueAtOffset(array.offsetOfLinear(i)));
  return out;
}

void strideAwareCopy(const MultiArray& from, MultiArray& to) {
  const auto& shape = from.shape();
  if (shape.empty()) return;
  if (to.shape() != shape || to.dataType() != from.dataType() || from.strides().back() != 1 || to.strides().back() != 1)
    throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
  const std::size_t size = static_cast<std::size_t>(getElementSize(from.dataType()));
  const auto* src = static_cast<const std::byte*>(from.rawData());
  auto* dst = static_cast<std::byte*>(to.rawData());
  if (from.strides() == to.strides()) {
    // Equal strides mean equal positions, so the storage is copied as one span, padding included.
    std::memcpy(dst, src, static_cast<std::size_t>(from.strides()[0] * shape[0]) * size);
    return;
  }
  const std::size_t row = static_cast<std::size_t>(shape.back()) * size;
  std::int64_t rows = 1;
  for (std::size_t d = 0; d + 1 < shape.size(); ++d) rows *= shape[d];
  for (std::int64_t r = 0; r < rows; ++r) {
    // Splits the row number into indices, innermost first, and sums each side's offset. In shape
    // [3, 5, 10], row 7 is index 2, then 1: with strides [50, 10, 1] that is element 70, with [80,
    // 16, 1] element 112. A zero outer dimension makes rows 0, so the modulo never divides by it.
    std::int64_t rest = r, a = 0, b = 0;
    for (std::size_t d = shape.size() - 1; d-- > 0;) {
      const std::int64_t index = rest % shape[d];
      rest /= shape[d];
      a += index * from.strides()[d];
      b += index * to.strides()[d];
    }
    std::memcpy(dst + static_cast<std::size_t>(b) * size, src + static_cast<std::size_t>(a) * size, row);
  }
}

}  // namespace quindle::models::ANEMemoryUtils

namespace quindle::models {

void prefetchToNeuralEngine(const platform::ml::MultiArray& array) noexcept {
  if (array.count() == 0) return;
  // volatile obliges the compiler to perform the two reads below although their values are unused.
  const auto* base = static_cast<const volatile std::byte*>(array.rawData());
  const std::int64_t size = ANEMemoryUtils::getElementSize(array.dataType());
  (void)base[0];
  (void)base[array.offsetOfLinear(array.count() - 1) * size];
}

}  // namespace quindle::models
