// The application on the test desktop, as another client sees it: the variables that put it there, the
// active window, whether its floating field is up, and keys typed through XTest.
#pragma once

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Waits up to 30 seconds until `window` is the active window. The window manager activates a window as it
// gets to it, which on a machine running several whole-application tests beside builds took more than five
// seconds now and then; a window that never comes to the front costs the wait only in a failing test.
inline bool becomesActive(const TestDesktop& desktop, const std::string& window) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (activeWindow(desktop) != window) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// X key code of the right Ctrl key: xdotool, given a modifier's name, presses a key of its own choice.
inline constexpr const char* kRightCtrl = "105";

// Waits up to `timeout` for the field to be up.
inline bool waitForField(const TestDesktop& desktop, int pid,
                         std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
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
