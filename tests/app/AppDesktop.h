// The application on the test desktop, as another client sees it: the variables that put it there, the
// active window, whether its floating field is up, and keys typed through XTest.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

[[nodiscard]] inline std::map<std::string, std::string> onDesktop(const TestDesktop& desktop) {
  std::map<std::string, std::string> env = {{"DISPLAY", desktop.display}, {"DBUS_SESSION_BUS_ADDRESS", desktop.bus}};
  // Under sway, GNOME or KDE the application runs on XWayland in a Wayland session, as a user's would.
  if (!desktop.wayland.empty()) {
    env["WAYLAND_DISPLAY"] = desktop.wayland;
    if (!desktop.swaysock.empty()) env["SWAYSOCK"] = desktop.swaysock;
    env["XDG_SESSION_TYPE"] = "wayland";
    env["XDG_CURRENT_DESKTOP"] = desktop.currentDesktop.empty() ? "sway" : desktop.currentDesktop;
  }
  return env;
}

[[nodiscard]] inline std::string activeWindow(const TestDesktop& desktop) {
  std::string out = runOn(desktop, {"xdotool", "getactivewindow"}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Who `window` is, for a message: its process, class, title and type as the window manager reads them.
[[nodiscard]] inline std::string describeWindow(const TestDesktop& desktop, const std::string& window) {
  if (window.empty()) return "no window";
  std::string out = "window " + window + ":";
  std::istringstream props(
      runOn(desktop, {"xprop", "-id", window, "_NET_WM_PID", "WM_CLASS", "_NET_WM_NAME", "_NET_WM_WINDOW_TYPE"}).out);
  for (std::string line; std::getline(props, line);) out += " " + line + ";";
  return out;
}

// A visible window of `pid` that is a notification window: the floating field (the tray icon and the main
// window are of other types).
[[nodiscard]] inline bool fieldVisible(const TestDesktop& desktop, int pid) {
  std::istringstream ids(runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
  std::string id;
  while (ids >> id) {
    const auto type = runOn(desktop, {"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out;
    if (type.find("_NET_WM_WINDOW_TYPE_NOTIFICATION") != std::string::npos) return true;
  }
  return false;
}

// The visible windows of the process titled exactly "Quindle" (the window manager's title), as xdotool
// prints their ids: only the framed main window; the tray icon's window and the floating field carry the
// name too, with types of their own before "normal".
[[nodiscard]] inline std::vector<std::string> mainWindows(const TestDesktop& desktop, int pid) {
  std::istringstream ids(
      runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Quindle$"}).out);
  std::vector<std::string> out;
  for (std::string id; ids >> id;) {
    const std::string type = runOn(desktop, {"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out;
    if (type.find("= _NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos) out.push_back(id);
  }
  return out;
}

// Waits until `window` is the active window. The window manager activates a window as it gets to it, which
// on a machine running several whole-application tests beside builds took more than five seconds now and
// then; a window that never comes to the front costs the wait only in a failing test.
inline Awaited becomesActive(const TestDesktop& desktop, const std::string& window) {
  return waitForEffect("window " + window + " to be the active window", [&] {
    const std::string active = activeWindow(desktop);
    return Look{active == window, active.empty() ? "no active window" : "window " + active + " active"};
  });
}

// Makes `window` the active one, asking the window manager again while it is not (one request was seen lost
// under load), and waits until it is.
inline Awaited activateWindow(const TestDesktop& desktop, const std::string& window) {
  return actUntil(
      "window " + window + " to be the active window",
      [&] {
        return runOn(desktop, {"xdotool", "windowactivate", window}).status == 0;
      },
      [&] {
        const std::string active = activeWindow(desktop);
        return Look{active == window, active.empty() ? "no active window" : "window " + active + " active"};
      });
}

// Where the window manager has put `window`'s frame's top left corner on the screen, as "x,y"; empty when
// it cannot be read.
[[nodiscard]] inline std::string framePosition(const TestDesktop& desktop, const std::string& window) {
  // xwininfo names the client's place on the screen; the frame's is that minus the decoration's left and top
  // widths. (xdotool's getwindowgeometry adds the client's offset inside the frame once more: a frame put at
  // 0,30 by openbox read as 1,52.)
  std::istringstream info(runOn(desktop, {"xwininfo", "-id", window}).out);
  int x = 0, y = 0;
  bool read = false;
  for (std::string line; std::getline(info, line);) {
    if (const auto at = line.find("Absolute upper-left X:"); at != std::string::npos) {
      x = std::atoi(line.c_str() + at + 22), read = true;
    }
    if (const auto at = line.find("Absolute upper-left Y:"); at != std::string::npos) {
      y = std::atoi(line.c_str() + at + 22);
    }
  }
  if (!read) return {};
  const std::string extents = runOn(desktop, {"xprop", "-id", window, "_NET_FRAME_EXTENTS"}).out;
  int left = 0, right = 0, top = 0, bottom = 0;
  if (const auto eq = extents.find('='); eq != std::string::npos) {
    (void)std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
  }
  return std::to_string(x - left) + "," + std::to_string(y - top);
}

// Moves `window`'s frame to (x, y), asking again while the window manager has not put it there, and waits
// until it is there.
inline Awaited moveWindow(const TestDesktop& desktop, const std::string& window, int x, int y) {
  const std::string want = std::to_string(x) + "," + std::to_string(y);
  return actUntil(
      "window " + window + " moved to " + want,
      [&] {
        return runOn(desktop, {"xdotool", "windowmove", window, std::to_string(x), std::to_string(y)}).status == 0;
      },
      [&] {
        const std::string at = framePosition(desktop, window);
        return Look{at == want, at.empty() ? "no place read" : "its frame at " + at};
      });
}

// X key code of the right Ctrl key: xdotool, given a modifier's name, presses a key of its own choice.
inline constexpr const char* kRightCtrl = "105";

// Waits up to `timeout` for the field to be up: a test that makes sure it does not come gives a short one.
inline bool waitForField(const TestDesktop& desktop, int pid, std::chrono::milliseconds timeout = kEffectDeadline) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    if (fieldVisible(desktop, pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

inline bool xdotool(const TestDesktop& desktop, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runOn(desktop, argv).status == 0;
}

}  // namespace quindle::testsupport
