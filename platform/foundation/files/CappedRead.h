// Reading a small file that another program writes, where a wrong file must not cost the reader: no
// waiting on a FIFO or a device, and no reading past a size the caller names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quindle::platform::files {

// The whole content of the regular file at `path` (links followed), or nothing when it cannot be opened,
// is not a regular file, or holds more than `maxBytes`.
[[nodiscard]] std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace quindle::platform::files
