// app/targets/desktop/: the desktops' windows — X11, sway, Hyprland, KWin, GNOME Shell, the running
// applications and the Claude app's ports. Uses base/, common/, claude/ and terminal/.
//
// Where the targets read the desktop's windows and bring one back: the window manager of the X display
// (X11Windows), or the compositor of a Wayland session (SwayWindows), which knows its native windows and
// XWayland's alike. A window is named by the source's own id; one that has closed reads as gone (no
// process, no title) and is never confused with a live one.
// Thread rules: the main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/targets/desktop/AppWindows.h"
#include "app/targets/desktop/RunningApps.h"

namespace quindle::app {

class WindowSource {
 public:
  virtual ~WindowSource() = default;

  // The application of the window with the focus; nothing when none has it or it names no process.
  [[nodiscard]] virtual std::optional<FrontApp> frontmost() = 0;
  // The running applications the picker offers, in the order of each one's oldest window, without
  // `ownPid`'s.
  [[nodiscard]] virtual std::vector<RunningApp> runningApps(int ownPid) = 0;
  // The process's titled windows, each title cut to AppWindows::kTitleLength.
  [[nodiscard]] virtual std::vector<AppWindows::Win> list(int pid) = 0;
  // The process's focused window: the one with the focus when it is the process's, else its window
  // focused last.
  [[nodiscard]] virtual std::optional<WindowId> focusedWindow(int pid) = 0;
  // The process's window its other windows belong to: its topmost (focused last) normal window.
  [[nodiscard]] virtual std::optional<WindowId> mainWindow(int pid) = 0;
  // The window's title as one line; nothing when it has none or is gone.
  [[nodiscard]] virtual std::optional<std::string> title(WindowId window) = 0;
  // The process of the window; nothing for a window that is gone.
  [[nodiscard]] virtual std::optional<int> windowPid(WindowId window) = 0;
  // Whether the window is still there as a normal window.
  [[nodiscard]] virtual bool isNormalWindow(WindowId window) = 0;
  // Whether the window sits over another (a dialog, a transient window).
  [[nodiscard]] virtual bool overlayWindow(WindowId window) = 0;
  // Terminal windows whose title shows Claude Code running, titled without the suffix, with their process.
  struct OwnedWindow {
    int pid = 0;
    AppWindows::Win win;
  };
  [[nodiscard]] virtual std::vector<OwnedWindow> claudeTerminalWindows(int ownPid) = 0;
  // Asks for the window to come to the front with the focus; false when the request could not be made.
  virtual bool activate(WindowId window) = 0;
  // Raises the window within its layer, where the desktop has layers.
  virtual void raise(WindowId window) = 0;
};

}  // namespace quindle::app
