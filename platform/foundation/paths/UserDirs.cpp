/*
 * Looks up a folder by scanning the configuration file line by line, and falls back to a folder
 * under home() for downloads. The first line that matches the key decides, even when its value is
 * unusable. A file that cannot be opened ends the loop at once.
 */
#include "platform/foundation/paths/UserDirs.h"

#include <fstream>
#include <string>

#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::platform::paths {

std::optional<std::filesystem::path> userDir(std::string_view key) {
  std::ifstream in(userConfig() / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // Lines read KEY="value", the value in double quotes, "$HOME/" at its start standing for the home.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value == "$HOME") return home();
    // Drops all six characters, slash included: joining "/Music" would replace the home path,
    // while "Music" extends it.
    if (value.starts_with("$HOME/")) return home() / value.substr(6);
    if (value.starts_with('/')) return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

std::filesystem::path downloads() { return userDir("XDG_DOWNLOAD_DIR").value_or(home() / "Downloads"); }

}  // namespace quindle::platform::paths
