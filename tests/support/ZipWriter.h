#pragma once
// Small writers of the archives the checkpoint readers take, for fixtures: a zip of stored records
// (local headers, central directory, end record) and NumPy .npy arrays, so a test can build a checkpoint
// or an .npz with exactly the fault it needs.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quindle::testsupport {

struct ZipEntry {
  std::string name;
  std::string bytes;
};

/// A zip archive of the records, stored uncompressed, each with its CRC-32.
[[nodiscard]] std::string storedZip(const std::vector<ZipEntry>& entries);

/// A .npy file (format 1.0, C order) of `descr` ("<f4", "<f8", "<i8", ...) holding `values` converted
/// to that element type.
[[nodiscard]] std::string npyBytes(const std::string& descr, const std::vector<std::int64_t>& shape,
                                   const std::vector<double>& values);

}  // namespace quindle::testsupport
