#pragma once
// The layout of the diarizer's model inputs: storage aligned to 64 bytes with the innermost dimension
// padded to a multiple of 16 elements, views into an existing array without copying, and copies that
// respect strides. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/ml/MultiArray.h"

namespace quindle::models::ANEMemoryUtils {

inline constexpr std::int64_t aneAlignment = 64;  // bytes
inline constexpr std::int64_t aneTileSize = 16;   // elements

class ANEMemoryError : public std::runtime_error {
 public:
  enum class Case { allocationFailed, invalidShape, unsupportedDataType };
  explicit ANEMemoryError(Case c);
  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  friend bool operator==(const ANEMemoryError& a, const ANEMemoryError& b) noexcept { return a.case_ == b.case_; }

 private:
  Case case_;
};

/// 2 for 16-bit floats, 8 for 64-bit floats, 4 for every other type.
[[nodiscard]] std::int64_t getElementSize(platform::ml::DataType type);

/// Innermost stride 1; the next the innermost dimension rounded up to a multiple of 16; each outer one the
/// next inner stride times the next inner dimension. [3, 5, 10] gives [80, 16, 1]; [7] gives [1].
[[nodiscard]] std::vector<std::int64_t> calculateOptimalStrides(const std::vector<int>& shape);

/// A new array with the aligned layout; with `zeroClear` every byte of its storage is zero. Throws
/// ANEMemoryError::allocationFailed when the storage cannot be had (also for a size beyond the machine's
/// memory, which is refused rather than attempted).
[[nodiscard]] platform::ml::MultiArray createAlignedArray(const std::vector<int>& shape, platform::ml::DataType type,
                                                          bool zeroClear);

/// An array on `source`'s storage, `offset` elements in, with the shape and the given strides (the aligned
/// layout when none). Throws ANEMemoryError::invalidShape when it would reach past the source's storage.
[[nodiscard]] platform::ml::MultiArray createZeroCopyView(const platform::ml::MultiArray& source, std::int64_t offset,
                                                          const std::vector<int>& shape,
                                                          const std::optional<std::vector<std::int64_t>>& strides = {});

/// A new aligned 16-bit array of the same shape and values, converted row by row through both layouts.
/// Throws ANEMemoryError::unsupportedDataType for anything but 32-bit floats.
[[nodiscard]] platform::ml::MultiArray convertToFloat16(const platform::ml::MultiArray& array);

/// Copies the values of `from` into `to`: one block when the strides agree, else row by row. Both must
/// have the same shape and type and an innermost stride of 1; otherwise throws ANEMemoryError::invalidShape
/// and copies nothing.
void strideAwareCopy(const platform::ml::MultiArray& from, platform::ml::MultiArray& to);

}  // namespace quindle::models::ANEMemoryUtils

namespace quindle::models {

/// Reads the first and the last element of a non-empty array, so its pages are in before a prediction.
void prefetchToNeuralEngine(const platform::ml::MultiArray& array) noexcept;

}  // namespace quindle::models
