// The windows of the desktop as the targets see them, read from the window manager (EWMH): the
// application in front, an application's titled windows, its focused window and a window's title.
// A window that disappears while it is read simply drops out. Thread rules: the connection's thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::app {

using WindowId = platform::desktop::x11::WindowId;
using X11Connection = platform::desktop::x11::X11Connection;

// The application that owns the active window.
struct FrontApp {
  int pid = 0;
  std::optional<std::string> appID;  // the desktop entry's id, else the window class
  std::string appName;               // the desktop entry's name, else the window class, else "App"
  platform::desktop::x11::WindowClass windowClass;
  WindowId window = 0;  // the active window itself
};

namespace AppWindows {

inline constexpr std::size_t kTitleLength = 70;

struct Win {
  WindowId window = 0;
  std::string title;
  friend bool operator==(const Win&, const Win&) = default;
};

// The application of the active window; nothing when no window is active or it names no process.
[[nodiscard]] std::optional<FrontApp> frontmost(const X11Connection& connection);

// The identity of the application that owns windows of this class.
void identify(FrontApp& app);

// The process's normal managed windows in the window manager's order with a title left after trimming,
// each cut to 70 user-perceived characters.
[[nodiscard]] std::vector<Win> list(const X11Connection& connection, int pid);

// The process's focused window: the active window when it is the process's, else its topmost normal window.
[[nodiscard]] std::optional<WindowId> focusedWindow(const X11Connection& connection, int pid);

// The window's title as one line, unshortened; nothing when it has none or an empty one.
[[nodiscard]] std::optional<std::string> title(const X11Connection& connection, WindowId window);

// The terminal windows whose title shows Claude Code running, titled without the suffix.
[[nodiscard]] std::vector<Win> claudeTerminalWindows(const X11Connection& connection);

}  // namespace AppWindows
}  // namespace quindle::app
