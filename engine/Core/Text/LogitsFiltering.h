// The logits filters' contract: a filter masks, in place, the logits of tokens that may not come next
// by writing 16-bit negative infinity into the model's [1, 1, V] half-precision output. Filters are
// immutable after construction and may be shared between decoding loops; each call writes only into
// the array it is given.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "platform/ml/MultiArray.h"

namespace quindle::engine {

// A position [0, 0, token] of the logits.
using LogitsIndex = std::array<int, 3>;

class LogitsFiltering {
 public:
  virtual ~LogitsFiltering() = default;
  // `tokens` is the whole sequence so far, prompt included. Returns the same array.
  virtual platform::ml::MultiArray filterLogits(platform::ml::MultiArray logits, std::span<const int> tokens) const = 0;
};

// Writes `value` at each index, in order, through the array's strides. An index outside the array's
// shape is skipped: a token id from the options may lie beyond a small vocabulary.
void fill(platform::ml::MultiArray& array, std::span<const LogitsIndex> indexes, platform::ml::Float16 value);

// True when the array's elements lie one after another along its last axis and every other axis has
// one element, so element i of the vocabulary is at offset i. (Cheaper than MultiArray::isContiguous,
// which builds a stride list: this is asked at every decoding step.)
[[nodiscard]] bool isFlatVector(const platform::ml::MultiArray& array);

// Writes `value` at positions [0, 0, i] for i in [begin, end) of the last dimension (clamped to it).
void fillLastDimension(platform::ml::MultiArray& array, int begin, int end, platform::ml::Float16 value);

}  // namespace quindle::engine
