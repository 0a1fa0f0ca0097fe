// What the window manager says about the windows of the desktop (EWMH and ICCCM properties): the
// active window, the managed windows in order of mapping and of stacking, and each window's process,
// title, class and type. A window that is gone, or a property that is missing or malformed, gives
// nothing; no read ends the process. Thread rules: those of the connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

using WindowId = unsigned long;

// WM_CLASS: the instance name and the class name.
struct WindowClass {
  std::string instance;
  std::string className;
  friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

// What a WM_CLASS value ("instance\0class\0", Latin-1) names; either part may be missing.
[[nodiscard]] WindowClass windowClassFromBytes(std::string_view raw);
// A title property's bytes as UTF-8: taken as UTF-8 (ill-formed bytes replaced) when the property is
// typed so (_NET_WM_NAME, or WM_NAME of type UTF8_STRING), else as Latin-1 (STRING, by ICCCM).
[[nodiscard]] std::string titleFromBytes(std::string_view raw, bool typedUtf8);
// A _NET_WM_PID value as a process id: nothing for 0 or a value no process has.
[[nodiscard]] std::optional<int> pidFromCardinal(unsigned long value);

// _NET_ACTIVE_WINDOW of the root window; nothing when none is active.
[[nodiscard]] std::optional<WindowId> activeWindow(const X11Connection& connection);
// _NET_CLIENT_LIST: the managed windows, oldest first.
[[nodiscard]] std::vector<WindowId> clientList(const X11Connection& connection);
// _NET_CLIENT_LIST_STACKING: the managed windows, bottom first.
[[nodiscard]] std::vector<WindowId> clientListStacking(const X11Connection& connection);

// _NET_WM_PID.
[[nodiscard]] std::optional<int> windowPid(const X11Connection& connection, WindowId window);
// _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1, or UTF-8 when so typed), as UTF-8; ill-formed bytes
// replaced. Nothing when the window has neither.
[[nodiscard]] std::optional<std::string> windowTitle(const X11Connection& connection, WindowId window);
[[nodiscard]] std::optional<WindowClass> windowClass(const X11Connection& connection, WindowId window);
// True when _NET_WM_WINDOW_TYPE is absent or names the normal type first; false for a gone window.
[[nodiscard]] bool isNormalWindow(const X11Connection& connection, WindowId window);

// Where a top-level window's frame stands on the screen, asked of the server now: the window's own place
// less the frame the window manager says it drew (_NET_FRAME_EXTENTS; none said: no frame). Toolkits keep
// their own idea of a window's place, which reparenting window managers leave out of date.
struct FramePlace {
  int x = 0;  // the frame's top-left corner in root coordinates
  int y = 0;
  int above = 0;  // what the frame adds above the window (title bar and border) and below it
  int below = 0;
};
[[nodiscard]] std::optional<FramePlace> framePlace(const X11Connection& connection, WindowId window);

}  // namespace quindle::platform::desktop::x11
