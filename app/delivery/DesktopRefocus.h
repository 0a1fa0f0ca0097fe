// Bringing a captured place back on the X11 desktop: Refocus over the window manager (EWMH activation,
// XRaiseWindow; or the compositor's windows given to useWindows()), the accessibility bus (the focus, the input field),
// XTest clicks, tmux (TerminalSessions) and the Claude desktop app (ClaudeDesktop). fill() hands its operations to the
// dictation controller.
//
// Thread rules: main thread only; the accessibility reads block it for at most their time limits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/base/Scheduler.h"
#include "app/delivery/DeliveryPorts.h"
#include "app/delivery/Refocus.h"
#include "app/targets/claude/ClaudeDesktop.h"
#include "app/targets/desktop/WindowSource.h"
#include "app/targets/desktop/X11Windows.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/desktop/atspi/FocusReader.h"
#include "platform/desktop/atspi/InputFields.h"
#include "platform/desktop/x11/SyntheticClicks.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::app {

class DesktopRefocus {
 public:
  // On X display `display` and the accessibility bus of session bus `sessionBus` (a D-Bus address);
  // nullptr with `why` when the display does not open or cannot take synthetic clicks. With no display
  // named (a Wayland session without XWayland) the windows are those given to useWindows() and nothing is
  // clicked. `terminals` and
  // `claude` must outlive this object. The log lines go to `log`, the application log when it is empty.
  [[nodiscard]] static std::unique_ptr<DesktopRefocus> open(Scheduler& scheduler, const std::string& display,
                                                            std::string sessionBus, TerminalSessions& terminals,
                                                            ClaudeDesktop& claude, std::string& why,
                                                            Refocus::LogLine log = {}, Refocus::Timing timing = {});
  DesktopRefocus(const DesktopRefocus&) = delete;
  DesktopRefocus& operator=(const DesktopRefocus&) = delete;

  // Sets checkFrontmost, bringToFront, returnTo and focusTextField to this object's, which must outlive
  // the ports.
  void fill(DeliveryPorts& ports);

  [[nodiscard]] Refocus& refocus() { return *refocus_; }

  // Windows are read and brought back through `windows` from now on (a Wayland compositor's, which knows
  // its native windows beside XWayland's); it must outlive this object.
  void useWindows(WindowSource& windows) { windows_ = &windows; }

 private:
  DesktopRefocus(std::unique_ptr<platform::desktop::x11::X11Connection> display,
                 std::unique_ptr<platform::desktop::x11::SyntheticClicks> clicks, std::string sessionBus);
  [[nodiscard]] RefocusDesktop desktop(TerminalSessions& terminals, ClaudeDesktop& claude);
  [[nodiscard]] AutoPaste::Target focusedTarget();

  std::unique_ptr<platform::desktop::x11::X11Connection> display_;
  std::unique_ptr<platform::desktop::x11::SyntheticClicks> clicks_;
  std::unique_ptr<X11Windows> x11Windows_;  // none without a display
  WindowSource* windows_ = nullptr;         // the display's, or those given to useWindows()
  platform::desktop::atspi::FocusReader focus_;
  platform::desktop::atspi::InputFields fields_;
  std::unique_ptr<Refocus> refocus_;
};

}  // namespace quindle::app
