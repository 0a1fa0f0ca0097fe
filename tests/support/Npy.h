// A small reader of NumPy .npy files (format 1.0–3.0, little-endian float32, float64, int32 or int64,
// C order), for comparing against arrays computed by other implementations (the trained test model's
// reference outputs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quindle::testsupport {

struct NpyArray {
  std::vector<std::int64_t> shape;
  std::vector<double> values;  // row-major
};

// Throws std::runtime_error naming the file and what is wrong with it.
[[nodiscard]] NpyArray readNpy(const std::filesystem::path& path);

}  // namespace quindle::testsupport
