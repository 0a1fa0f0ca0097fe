// The desktop functions the start-up probe found missing (or reaching X11 windows only), each named with
// its fix, whole and in the interface language: the notice in the field counts and names them, the main
// window's dictation area lists them. Commands stay as they are typed. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/DesktopBackends.h"

namespace quindle::app::MissingFunctions {

// The front window's own backend (our KWin script, our GNOME Shell extension) that did not answer at start,
// and whether the X display's windows serve instead. Why it did not answer goes to the log, in its English.
struct FrontWindowTrouble {
  platform::desktop::Backend backend = platform::desktop::Backend::none;
  bool x11WindowsKept = false;
};

// One line per missing function: "<function>: <fix>"; a display named in the environment that does not
// answer comes first, the front window's trouble (when there was one) last.
[[nodiscard]] std::vector<std::string> lines(const platform::desktop::BackendChoice& choice,
                                             const std::optional<FrontWindowTrouble>& windows = std::nullopt);
// The function's name as the interface says it.
[[nodiscard]] std::string name(platform::desktop::DesktopFunction function);
// What to do, in the interface language.
[[nodiscard]] std::string fix(platform::desktop::Fix kind);

}  // namespace quindle::app::MissingFunctions
