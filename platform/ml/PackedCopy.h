#pragma once
// A stored copy of a network's prepared weights, in its compiled-model folder beside the description that
// names the weights file, so that a later load reads the packed or quantized bytes back instead of making
// them again from every matrix.
//
// The copy is used only when its key matches: the weights file as it is now (device, inode, size,
// modification time and a hash of its header, which holds the tensor table), the network and its
// parameters, and the packed layouts' version and the instruction sets of this build and processor. A
// weights file replaced by a download or an import, or a build that lays weights out otherwise, so makes
// a new copy. Every section carries a hash, checked as it is read: a truncated or corrupt copy is never
// used. A copy is written whole to a temporary file, flushed to disk and renamed over the old one, so a
// reader sees the old copy, the new one or none, never a half-written one.
//
// The file: the header (encodePackedCopyHeader), then the sections one after the other, each starting on
// a multiple of kPackedSectionAlignment (zeros between them), so that every byte but the padding is under
// a hash and a section can be used where the file is mapped, as aligned as memory of the process's own.
//   "QNDLPACK"  u32 format version  u32 key bytes  u32 entries  key
//   per entry:  u32 sections, then per section u64 bytes and u64 hash
//   u64 hash of the header's bytes before it
// All numbers little-endian.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::ml {

class ThreadPool;

struct PackedSection {
  std::uint64_t bytes = 0;
  std::uint64_t hash = 0;
};

struct PackedCopyHeader {
  std::string key;
  std::vector<std::vector<PackedSection>> entries;  // one per prepared weight, its sections in order
};

/// The header's bytes as the file starts with them.
[[nodiscard]] std::string encodePackedCopyHeader(const PackedCopyHeader& header);

/// A header read from the first bytes of a copy, with its length in bytes.
struct ParsedPackedHeader {
  PackedCopyHeader header;
  std::size_t bytes = 0;
};
/// Reads a header from `bytes` (the start of a copy, possibly the whole of it). Nothing, with `error`
/// naming what is wrong, when the bytes are no header of this format or end inside it.
[[nodiscard]] std::optional<ParsedPackedHeader> parsePackedCopyHeader(std::span<const std::byte> bytes,
                                                                      std::string& error);

/// The hash a section carries (64 bits; not for adversaries, for a disk's or a copy's faults).
[[nodiscard]] std::uint64_t packedHash(std::span<const std::byte> bytes);

/// Where each section starts in the file: a multiple of this (a page).
inline constexpr std::size_t kPackedSectionAlignment = 4096;

/// The copy's name in the compiled-model folder whose network it holds.
inline constexpr const char* kPackedCopyFileName = "weights.packed";

/// The part of a key that names the weights file as it is now; nothing when it cannot be examined.
[[nodiscard]] std::optional<std::string> packedCopyFileKey(const std::filesystem::path& weightsFile);

/// Where the stored copies' log lines go (one line each, no line feed); by default standard error.
using PackedCopyLog = void (*)(std::string_view line);
void setPackedCopyLog(PackedCopyLog log);
void logPackedCopy(std::string_view line);

class PackedCopyReader {
 public:
  /// The copy at `path` when it is there, made for `key` and of the size its header gives. Otherwise
  /// nothing, with `why` empty when there is no copy and else saying why the copy there cannot be used.
  [[nodiscard]] static std::unique_ptr<PackedCopyReader> open(const std::filesystem::path& path, const std::string& key,
                                                              std::string& why);
  ~PackedCopyReader();
  PackedCopyReader(const PackedCopyReader&) = delete;
  PackedCopyReader& operator=(const PackedCopyReader&) = delete;

  [[nodiscard]] const std::vector<std::vector<PackedSection>>& entries() const { return header_.entries; }
  /// Reads section `section` of entry `entry` into `into` (of its size) and checks its hash; false when
  /// the size or the hash differs or the read fails. Safe from several threads at once.
  [[nodiscard]] bool read(std::size_t entry, std::size_t section, std::span<std::byte> into) const;
  /// Section `section` of entry `entry` where the file is mapped (read-only), its hash checked; empty when
  /// the hash differs or the file cannot be mapped. The bytes stay valid while `mapping()` is held, even
  /// once the file is replaced. Safe from several threads at once.
  [[nodiscard]] std::optional<std::span<const std::byte>> mapped(std::size_t entry, std::size_t section) const;
  /// What keeps the mapped sections valid: held by whatever uses them in place.
  [[nodiscard]] std::shared_ptr<const void> mapping() const;

 private:
  struct Mapping;
  PackedCopyReader(int fd, PackedCopyHeader header, std::vector<std::vector<std::uint64_t>> offsets,
                   std::shared_ptr<const Mapping> mapping);
  int fd_;
  PackedCopyHeader header_;
  std::vector<std::vector<std::uint64_t>> offsets_;
  std::shared_ptr<const Mapping> mapping_;  // null when the file could not be mapped
};

/// Writes the copy of `entries` (each weight's sections) under `key` to `path`, atomically: a temporary
/// file beside it, flushed to disk, renamed over it, the folder flushed. The hashes are taken on `pool`.
/// Temporary files of `path` older than an hour, which a writer killed mid-way left, are removed first.
/// Returns an empty string, or what failed (nothing is left behind then).
[[nodiscard]] std::string writePackedCopy(const std::filesystem::path& path, const std::string& key,
                                          const std::vector<std::vector<std::span<const std::byte>>>& entries,
                                          ThreadPool& pool);

}  // namespace quindle::platform::ml
