#pragma once
// NumPy archives (.npz: a zip of .npy records, as numpy.savez writes them) of little-endian float32 or
// float64 arrays in C order. Values are widened to double. Another element type, Fortran order, a
// header that is no plain NumPy header, or data of another length than the shape asks is a ModelError
// naming the file and the array.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quindle::platform::ml::checkpoint {

struct NpyArray {
  std::string dtype;  // "float32" or "float64"
  std::vector<std::int64_t> shape;
  std::vector<double> values;  // row-major
};

class Npz {
 public:
  [[nodiscard]] static Npz open(const std::filesystem::path& path);
  [[nodiscard]] static Npz fromBytes(std::span<const std::byte> bytes, const std::string& source);

  /// One .npy file's bytes as an array; `source` names it in errors.
  [[nodiscard]] static NpyArray parseNpy(std::span<const std::byte> bytes, const std::string& source);

  [[nodiscard]] const std::map<std::string, NpyArray>& arrays() const { return arrays_; }
  /// The array `name` with exactly `shape`; throws naming the file and the array otherwise.
  [[nodiscard]] const NpyArray& array(const std::string& name, const std::vector<std::int64_t>& shape) const;
  [[nodiscard]] const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::map<std::string, NpyArray> arrays_;
};

}  // namespace quindle::platform::ml::checkpoint
