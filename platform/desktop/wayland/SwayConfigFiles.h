// sway's configuration as sway reads it, for finding the user's own bindings: sway 1.7 answers get_config
// with the main file alone, so the files its `include` lines name are read here and put in where those lines
// stand (variables set before an include apply in the included file, as in sway).
#pragma once

#include <string>

namespace quindle::platform::desktop::wayland {

// `text` (the file at `path`) with every file its include lines name, and theirs, put in place of the line:
// the line's sway variables and environment put in, a leading ~ the home folder, a path relative to the
// including file's folder, globs expanded. A file is read once; one that cannot be read is left out.
[[nodiscard]] std::string withIncludes(const std::string& text, const std::string& path);

// The file sway process `pid` read its configuration from: its -c/--config argument, else the first of
// sway's own search places that exists (its HOME and XDG_CONFIG_HOME); empty when none is found.
[[nodiscard]] std::string swayConfigPath(int pid);

}  // namespace quindle::platform::desktop::wayland
