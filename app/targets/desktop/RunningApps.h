// The running applications as the target picker lists them: the processes owning normal windows of the
// window manager's client list that ask to be listed (not skip-taskbar), without this application and
// without the desktop's own windows (desktop and dock types are no normal windows). Each is named by its
// desktop entry, else its window class, and pictured by its window's icon, else its entry's theme icon.
// Thread rules: the connection's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/targets/common/TargetIcon.h"
#include "app/targets/desktop/AppWindows.h"

namespace quindle::app {

struct RunningApp {
  enum class Kind { claude, terminal, browser, other };
  int pid = 0;
  std::string appID;  // the desktop entry's id, else the window class
  std::string name;   // empty when nothing names it
  Kind kind = Kind::other;
  std::optional<TargetIcon> icon;
};

namespace RunningApps {

// Icons are picked for drawing at this many pixels: an 18 pt row icon on a screen of two pixels a point.
inline constexpr int kIconSide = 36;

[[nodiscard]] bool isBrowser(std::string_view instance, std::string_view className);
[[nodiscard]] RunningApp::Kind kindOf(std::string_view instance, std::string_view className);

// The application owning a window of process `pid` whose class is `windowClass`, named by its desktop entry
// and pictured by the entry's theme icon: the Wayland desktops' window lists carry no window icons.
[[nodiscard]] RunningApp ofWindow(int pid, const platform::desktop::x11::WindowClass& windowClass);

// In the order of each application's oldest window.
[[nodiscard]] std::vector<RunningApp> list(const X11Connection& connection, int ownPid);

}  // namespace RunningApps
}  // namespace quindle::app
