#pragma once
// Read-only access to the records of a zip archive (PyTorch checkpoints and NumPy .npz files are zip
// archives), through libzip. The central directory is read once; a record is read whole and checked on
// the way: never more than its directory entry declares, never more than the caller's cap, and a
// compressed record may not expand beyond a fixed ratio (a zip bomb). Errors are ModelErrors naming the
// archive and the record. Not shared between threads: libzip's handle is not thread-safe.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quindle::platform::ml::checkpoint {

struct ZipRecord {
  std::string name;
  std::uint64_t size = 0;            // uncompressed bytes, as the directory declares them
  std::uint64_t compressedSize = 0;  // bytes in the archive
  bool stored = true;                // no compression
  std::uint64_t index = 0;           // in the directory
};

class ZipArchive {
 public:
  /// Opens the archive at `path`. Throws ModelError when it is missing or no zip archive.
  [[nodiscard]] static ZipArchive open(const std::filesystem::path& path);
  /// Reads an archive held in memory; the caller keeps `bytes` alive while this object lives.
  /// `source` names it in errors.
  [[nodiscard]] static ZipArchive fromBytes(std::span<const std::byte> bytes, std::string source);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  [[nodiscard]] const std::vector<ZipRecord>& records() const { return records_; }
  [[nodiscard]] const ZipRecord* find(const std::string& name) const;
  [[nodiscard]] const std::string& source() const { return source_; }

  /// The record's bytes. Throws ModelError when it is larger than `maxBytes`, expands suspiciously, or
  /// cannot be read whole (a truncated archive, a bad checksum).
  [[nodiscard]] std::vector<std::byte> read(const ZipRecord& record, std::uint64_t maxBytes) const;

 private:
  struct Handle;
  ZipArchive(std::unique_ptr<Handle> handle, std::string source);

  std::unique_ptr<Handle> handle_;
  std::string source_;
  std::vector<ZipRecord> records_;
};

}  // namespace quindle::platform::ml::checkpoint
