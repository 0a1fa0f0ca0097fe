// What taking the place in front needs: a display connection of its own, the windows (the X display's, or
// the compositor's when it names the front window), tmux, and the Claude sessions. Main thread.
#pragma once

#include <memory>
#include <string>

#include "app/base/Scheduler.h"
#include "app/delivery/DeliveryPorts.h"
#include "app/delivery/DesktopRefocus.h"
#include "app/targets/claude/ClaudeDesktop.h"
#include "app/targets/common/CommandRunner.h"
#include "app/targets/desktop/WindowSource.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/desktop/DesktopBackends.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::app {

struct DesktopPlaces {
  std::unique_ptr<platform::desktop::x11::X11Connection> display;
  std::unique_ptr<WindowSource> x11Windows;  // beneath `windows` where those name the front only
  std::unique_ptr<WindowSource> windows;
  std::unique_ptr<CommandRunner> runner;
  std::unique_ptr<TerminalSessions> terminals;
  std::unique_ptr<ClaudeDesktop> claude;
  std::unique_ptr<DesktopRefocus> refocus;  // bringing a captured place back

  // The windows from what serves the front window on this desktop: sway's or Hyprland's IPC, our KWin
  // script, our GNOME Shell extension, else the X display (`name`; empty: none). A script or extension that
  // does not answer leaves the X display's windows, and `windowsProblem` says why.
  [[nodiscard]] static DesktopPlaces open(Scheduler& scheduler, const std::string& name,
                                          const platform::desktop::DesktopCapabilities& found,
                                          platform::desktop::Backend frontWindow, std::string& windowsProblem);

  // Capturing the place in front and bringing it back; nothing without windows.
  void fill(DeliveryPorts& delivery);
};

}  // namespace quindle::app
