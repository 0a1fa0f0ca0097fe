/*
 * Passes each question on to the AppWindows, RunningApps and x11 helpers over the one borrowed
 * connection, and activation to the WindowActivation member built on it. Only the main window and
 * the Claude terminals take logic of their own here.
 */
#include "app/targets/desktop/X11Windows.h"

#include "platform/desktop/x11/Ewmh.h"

namespace quindle::app {

namespace x11 = platform::desktop::x11;

std::optional<FrontApp> X11Windows::frontmost() { return AppWindows::frontmost(connection_); }

std::vector<RunningApp> X11Windows::runningApps(int ownPid) { return RunningApps::list(connection_, ownPid); }

std::vector<AppWindows::Win> X11Windows::list(int pid) { return AppWindows::list(connection_, pid); }

std::optional<WindowId> X11Windows::focusedWindow(int pid) { return AppWindows::focusedWindow(connection_, pid); }

std::optional<WindowId> X11Windows::mainWindow(int pid) {
  const auto stacking = x11::clientListStacking(connection_);
  // EWMH gives the stacking list bottom to top, so walking it backwards meets the topmost window
  // first. A window without a known pid compares unequal to every pid and is skipped.
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (x11::windowPid(connection_, *it) == pid && x11::isNormalWindow(connection_, *it)) return *it;
  }
  return std::nullopt;
}

std::optional<std::string> X11Windows::title(WindowId window) { return AppWindows::title(connection_, window); }

std::optional<int> X11Windows::windowPid(WindowId window) { return x11::windowPid(connection_, window); }

bool X11Windows::isNormalWindow(WindowId window) { return x11::isNormalWindow(connection_, window); }

bool X11Windows::overlayWindow(WindowId window) { return x11::isOverlayWindow(connection_, window); }

std::vector<WindowSource::OwnedWindow> X11Windows::claudeTerminalWindows(int ownPid) {
  std::vector<OwnedWindow> out;
  for (auto& win : AppWindows::claudeTerminalWindows(connection_)) {
    const auto pid = x11::windowPid(connection_, win.window);
    // A window without a pid is dropped, because an OwnedWindow has to name its process.
    if (pid && *pid != ownPid) out.push_back({*pid, std::move(win)});
  }
  return out;
}

bool X11Windows::activate(WindowId window) { return activation_.activate(window); }

// The result is dropped on purpose, as the interface's raise() reports nothing.
void X11Windows::raise(WindowId window) { (void)activation_.raise(window); }

}  // namespace quindle::app
