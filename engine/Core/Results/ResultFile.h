// Writing one result file without harming what the user did not name: a symbolic link is followed, so
// the link stays and the file it names is replaced; an existing folder, device, FIFO or socket is never
// written to; the bytes replace the file atomically (temporary file in the same folder, flush, rename).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quindle::engine {

struct ResultFileTarget {
  std::filesystem::path file;  // where the bytes go: the path with its links followed
  std::string problem;         // why nothing may be written there, naming the path; empty when it may
  std::error_code code;        // the problem as an error code

  [[nodiscard]] bool writable() const noexcept { return problem.empty(); }
};

// Where writing `path` would put the bytes, and whether that is allowed (the folder must exist and be
// writable). Only looks at the file system.
[[nodiscard]] ResultFileTarget resultFileTarget(const std::filesystem::path& path);

// Writes `bytes` to `path` as described above. Throws std::system_error: the target's problem and code,
// or the platform's FileError when the write itself fails.
void writeResultFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quindle::engine
