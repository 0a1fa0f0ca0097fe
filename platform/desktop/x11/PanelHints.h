// What a floating panel asks of the window manager beyond what the toolkit says for it: to stand on every
// workspace, and whether a compositor runs (without one, translucent corners show as black, so the panel
// cuts them off with a window shape instead).
#pragma once

#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

// Puts the window on all desktops: the _NET_WM_DESKTOP property for a window not yet mapped, and the
// request to the window manager for a mapped one. Does nothing on a lost connection.
void stickToAllDesktops(const X11Connection& connection, unsigned long window);

// True when a compositing manager owns _NET_WM_CM_S<screen>.
[[nodiscard]] bool compositorRunning(const X11Connection& connection);

}  // namespace quindle::platform::desktop::x11
