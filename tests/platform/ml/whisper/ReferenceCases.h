// What the tests that hold the engine to the trained checkpoint's reference outputs share: the reference
// cases, a case's mel as the reference computed it, and the measures their bounds are stated in
// (tests/support/LogitRows.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "platform/ml/MultiArray.h"
#include "tests/support/LogitRows.h"
#include "tests/support/Npy.h"

namespace quindle::testsupport {

// The reference cases of the checkpoint at `root` (the folders under reference/), in name order.
inline std::vector<std::filesystem::path> referenceCases(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> cases;
  for (const auto& e : std::filesystem::directory_iterator(root / "reference"))
    if (e.is_directory()) cases.push_back(e.path());
  std::sort(cases.begin(), cases.end());
  return cases;
}

// A reference case's mel [1, bins, 1, frames] in 32-bit floats, as the reference computed it.
inline platform::ml::MultiArray referenceMel(const std::filesystem::path& c) {
  const auto mel = readNpy(c / "mel.npy");
  const int bins = static_cast<int>(mel.shape[0]), frames = static_cast<int>(mel.shape[1]);
  platform::ml::MultiArray m({1, bins, 1, frames}, platform::ml::DataType::float32);
  for (std::size_t i = 0; i < mel.values.size(); ++i) m.setValue(static_cast<std::int64_t>(i), mel.values[i]);
  return m;
}

// Row r of a two-dimensional array.
inline std::vector<float> row(const NpyArray& a, std::size_t r) {
  const std::size_t n = static_cast<std::size_t>(a.shape.back());
  return std::vector<float>(a.values.begin() + static_cast<std::ptrdiff_t>(r * n),
                            a.values.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
}

}  // namespace quindle::testsupport
