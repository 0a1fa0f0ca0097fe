// Where the user's files live on a freedesktop system, standing in for the per-user folders of the
// original platform: Application Support is $XDG_DATA_HOME, preferences live under $XDG_CONFIG_HOME.
// Every function reads the environment at the call and may be called from any thread.
#pragma once

#include <filesystem>

namespace quindle::platform::paths {

// The user's home folder: $HOME when it is an absolute path, else the password database's entry.
// When neither names a folder, the system's temporary folder stands in so that callers always get a
// usable absolute path.
[[nodiscard]] std::filesystem::path home();

// $XDG_DATA_HOME when set to an absolute path, else home()/.local/share. Relative values are ignored,
// as the XDG base directory rules ask.
[[nodiscard]] std::filesystem::path applicationSupport();

// $XDG_CONFIG_HOME when set to an absolute path, else home()/.config.
[[nodiscard]] std::filesystem::path userConfig();

}  // namespace quindle::platform::paths
