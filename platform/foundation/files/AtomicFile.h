// Save by commit: a file is replaced whole or not at all.
//
// The bytes go to a temporary file in the target's folder, which is flushed to disk (fsync) and then
// renamed over the target; the folder is flushed too, so the rename survives a crash. A crash or a full
// disk leaves either the old file or the new one, never a half-written file, and no temporary file is
// left behind on failure. A replaced file keeps its permission bits; a new one gets 0666 less the umask.
// Folders are not created. Thread-safe: each call uses its own temporary file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quindle::platform::files {

// A failed file operation; `what()` names the operation and the path, `code()` carries errno.
class FileError : public std::system_error {
 public:
  FileError(std::error_code code, const std::string& what, std::filesystem::path path);
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Replaces (or creates) `path` with `bytes` atomically. Throws FileError.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// The same without exceptions: returns the error, or an empty error_code on success.
[[nodiscard]] std::error_code tryWriteFileAtomically(const std::filesystem::path& path,
                                                     std::string_view bytes) noexcept;

// The umask a /proc/<pid>/status text gives (its "Umask:" line, octal), or `fallback` when it has none
// that reads; only the permission bits are kept.
[[nodiscard]] unsigned umaskFromStatus(std::string_view status, unsigned fallback);

// Reads a whole file. Throws FileError.
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

}  // namespace quindle::platform::files
