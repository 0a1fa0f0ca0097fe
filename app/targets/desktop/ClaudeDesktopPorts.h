// What the Claude desktop app's handling asks of this desktop: its windows through the display, the walk
// over its front window through the accessibility bus, and the application log.
#pragma once

#include "app/targets/claude/ClaudeDesktop.h"
#include "app/targets/desktop/AppWindows.h"
#include "app/targets/desktop/WindowSource.h"

namespace quindle::app {

// `display` outlives the ports; it is used on the main thread only. The window walk opens a bus
// connection of its own on the thread it runs on.
[[nodiscard]] ClaudeDesktop::Ports claudeDesktopPorts(const X11Connection& display);
// The same through a compositor's windows, where there is no X display; `windows` outlives the ports.
[[nodiscard]] ClaudeDesktop::Ports claudeDesktopPorts(WindowSource& windows);

}  // namespace quindle::app
