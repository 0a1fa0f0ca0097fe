/*
 * Measures rows of floats and widens a model's output array into such a row. Widening copies in
 * bulk where layout and element type allow it and otherwise asks the array for one element at a
 * time.
 */
#include "tests/support/LogitRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "platform/ml/kernels/Matmul.h"

namespace quindle::testsupport {

int argmax(std::span<const float> row) {
  if (row.empty()) return -1;
  return static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
}

double largestMagnitude(std::span<const float> row) {
  float m = 0;
  for (const float x : row) m = std::max(m, std::abs(x));
  return m;
}

double norm(std::span<const float> row) {
  double s = 0;
  // Squares are summed in double: the square of a large float would overflow a float.
  for (const float x : row) s += static_cast<double>(x) * x;
  return std::sqrt(s);
}

double largestDifference(std::span<const float> a, std::span<const float> b) {
  // Checked first, because the loop indexes b by the length of a.
  if (a.size() != b.size()) throw std::invalid_argument("rows of different lengths compared");
  float m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

void widenInto(const platform::ml::MultiArray& array, std::vector<float>& out) {
  using platform::ml::DataType;
  out.resize(static_cast<std::size_t>(array.count()));
  // The two bulk ways read the raw buffer straight through, so they need elements that lie without
  // gaps.
  if (array.isContiguous() && array.dataType() == DataType::float16) {
    platform::ml::kernels::bestKernels().halfToFloat(static_cast<const std::uint16_t*>(array.rawData()), out.data(),
                                                     out.size());
  } else if (array.isContiguous() && array.dataType() == DataType::float32) {
    const auto* p = array.data<const float>();
    std::copy(p, p + array.count(), out.begin());
  } else {
    // Other element types, and arrays with gaps between elements, go through value().
    for (std::int64_t i = 0; i < array.count(); ++i)
      out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
}

}  // namespace quindle::testsupport
