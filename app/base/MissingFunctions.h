// The desktop functions the start-up probe found missing (or reaching X11 windows only), each named with
// its fix, whole and in the interface language: the notice in the field counts and names them, the main
// window's dictation area lists them. Commands stay as they are typed. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop/DesktopBackends.h"

namespace quindle::app::MissingFunctions {

// One line per missing function: "<function>: <fix>".
[[nodiscard]] std::vector<std::string> lines(const platform::desktop::BackendChoice& choice);
// The function's name as the interface says it.
[[nodiscard]] std::string name(platform::desktop::DesktopFunction function);
// What to do, in the interface language.
[[nodiscard]] std::string fix(platform::desktop::Fix kind);

}  // namespace quindle::app::MissingFunctions
