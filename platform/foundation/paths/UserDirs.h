// The user's well-known folders of the freedesktop user-dirs convention ($XDG_CONFIG_HOME/user-dirs.dirs).
// Read at every call; callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quindle::platform::paths {

// The folder that user-dirs.dirs names under `key` (such as "XDG_DOWNLOAD_DIR"), with "$HOME" expanded;
// nullopt when the file or the key is missing or the value is not an absolute path after expansion.
[[nodiscard]] std::optional<std::filesystem::path> userDir(std::string_view key);

// The downloads folder: XDG_DOWNLOAD_DIR, else home()/Downloads. Not created here.
[[nodiscard]] std::filesystem::path downloads();

}  // namespace quindle::platform::paths
