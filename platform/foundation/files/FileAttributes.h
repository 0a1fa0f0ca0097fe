// What the file system knows about a file: its size and its modification and birth times, as one
// statx call reports them. Times are seconds since 1970-01-01 UTC. Callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quindle::platform::files {

struct FileAttributes {
  std::optional<std::int64_t> size;        // bytes
  std::optional<double> modificationTime;  // seconds
  std::optional<double> creationTime;      // absent where the file system keeps no birth time
};

// The attributes of the file a path names (links followed); none when it cannot be examined.
[[nodiscard]] std::optional<FileAttributes> fileAttributes(const std::filesystem::path& path) noexcept;

}  // namespace quindle::platform::files
