#pragma once
// A whole file mapped read-only into memory. The mapping lives as long as the object; the bytes are
// paged in on first touch, so opening a large weights file costs no reading and no copy.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace quindle::platform::ml {

class MappedFile {
 public:
  /// Maps `path`. Throws ModelError naming the file when it cannot be opened, read or mapped.
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  [[nodiscard]] std::span<const std::byte> bytes() const { return {data_, size_}; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quindle::platform::ml
