// The tray and the status menu of the real application as the test desktop shows them: where the tray
// (trayer) lies, and the open menu's window. Each look asks the X server afresh through xdotool, xprop and
// xwininfo.
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/app/AppDesktop.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The geometry `xdotool getwindowgeometry --shell` reports for a window.
inline std::optional<Box> windowBox(const TestDesktop& desktop, const std::string& window) {
  std::istringstream out(runOn(desktop, {"xdotool", "getwindowgeometry", "--shell", window}).out);
  Box box;
  int found = 0;
  for (std::string line; std::getline(out, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (name == "X") box.x = value, ++found;
    if (name == "Y") box.y = value, ++found;
    if (name == "WIDTH") box.width = value, ++found;
    if (name == "HEIGHT") box.height = value, ++found;
  }
  if (found != 4) return std::nullopt;
  return box;
}

// The tray's window; the application's icon is the only one it holds.
inline std::optional<Box> trayBox(const TestDesktop& desktop) {
  std::istringstream ids(runOn(desktop, {"xdotool", "search", "--onlyvisible", "--class", "trayer"}).out);
  std::string id;
  if (!(ids >> id)) return std::nullopt;
  return windowBox(desktop, id);
}

// The tray's window once it shows, up to 30 s.
inline std::optional<Box> waitForTray(const TestDesktop& desktop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::optional<Box> box;
  while (!(box = trayBox(desktop)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return box;
}

// Clicks at the middle of the box. A click soon after the one before would be the second half of a double
// click, which the tray icon ignores, so clicks are spaced apart.
inline bool clickAt(const TestDesktop& desktop, const Box& box, const char* button) {
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  return xdotool(desktop, {"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2),
                           "click", button});
}

// The open menu's window: a visible window of `pid` that no window manager handles (override-redirect) and
// that is of the plain type only (the tray icon says it overrides, the field is a notification); empty when
// no menu is open.
inline std::string menuWindow(const TestDesktop& desktop, int pid) {
  std::istringstream ids(runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
  for (std::string id; ids >> id;) {
    const std::string type = runOn(desktop, {"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out;
    if (type.find("= _NET_WM_WINDOW_TYPE_NORMAL\n") == std::string::npos) continue;
    if (runOn(desktop, {"xwininfo", "-id", id}).out.find("Override Redirect State: yes") != std::string::npos)
      return id;
  }
  return {};
}

}  // namespace quindle::testsupport
