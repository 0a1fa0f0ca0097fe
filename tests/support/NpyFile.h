// Reads NumPy .npy files (format versions 1 to 3, little-endian, C order) as written by the reference
// outputs of the trained test model: float32, float64, int32 and int64 arrays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quindle::testsupport {

struct NpyArray {
  std::vector<std::int64_t> shape;
  std::vector<double> values;  // row-major, converted from the stored element type

  [[nodiscard]] std::vector<float> floats() const { return {values.begin(), values.end()}; }
};

// Throws std::runtime_error naming the file and what is wrong with it.
[[nodiscard]] NpyArray readNpy(const std::filesystem::path& path);

}  // namespace quindle::testsupport
