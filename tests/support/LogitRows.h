// Whole rows of logits as tests walk them: the arg-max, the largest magnitude, the largest difference
// between two rows, and a decoder's 16-bit logits widened into a buffer the caller keeps. Test files are
// compiled unoptimised, where a loop over a vocabulary of fifty thousand at every decoding step costs more
// than the step itself; these are compiled with the support library, optimised.
#pragma once

#include <span>
#include <vector>

#include "platform/ml/MultiArray.h"

namespace quindle::testsupport {

// The index of the first largest value, as std::max_element finds it; -1 for an empty row.
[[nodiscard]] int argmax(std::span<const float> row);

// The largest |x| of a row; 0 for an empty one.
[[nodiscard]] double largestMagnitude(std::span<const float> row);

// sqrt(sum x^2).
[[nodiscard]] double norm(std::span<const float> row);

// The largest |a[i] - b[i]| over rows of one length.
[[nodiscard]] double largestDifference(std::span<const float> a, std::span<const float> b);

// Every element of `array` as a float, in row-major order, into `out` (resized to fit): reusing one buffer
// step after step spares an allocation of the whole row at each.
void widenInto(const platform::ml::MultiArray& array, std::vector<float>& out);

}  // namespace quindle::testsupport
