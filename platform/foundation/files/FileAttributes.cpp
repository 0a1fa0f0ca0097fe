/*
 * Asks the kernel for size, modification time and birth time in one statx call and converts the
 * answer into optional values.
 */
#include "platform/foundation/files/FileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace quindle::platform::files {

namespace {

double seconds(const struct statx_timestamp& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

std::optional<FileAttributes> fileAttributes(const std::filesystem::path& path) noexcept {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0) return std::nullopt;
  FileAttributes out;
  // The mask tells which fields the file system really filled in; one it left out stays empty
  // instead of reading as 0.
  if (info.stx_mask & STATX_SIZE) out.size = static_cast<std::int64_t>(info.stx_size);
  if (info.stx_mask & STATX_MTIME) out.modificationTime = seconds(info.stx_mtime);
  if (info.stx_mask & STATX_BTIME) out.creationTime = seconds(info.stx_btime);
  return out;
}

}  // namespace quindle::platform::files
