// Bringing a window to the front as a pager or task bar does: the window restored when it was iconified,
// then the window manager asked through _NET_ACTIVE_WINDOW (source: pager, with a current server time,
// so that focus-stealing prevention lets it through); raising a window; and what makes a window sit over
// another one. Thread rules: those of the connection.
#pragma once

#include <memory>

#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

class WindowActivation {
 public:
  // Keeps a small unmapped window of its own on `connection` for reading the server's time; the
  // connection must outlive this object.
  explicit WindowActivation(const X11Connection& connection);
  ~WindowActivation();
  WindowActivation(const WindowActivation&) = delete;
  WindowActivation& operator=(const WindowActivation&) = delete;

  // Restores the window when iconified and asks for it to become the active window. False when the window
  // is gone or the display has gone away; true says only that the request was sent.
  bool activate(WindowId window);
  // XRaiseWindow; false when the window is gone.
  bool raise(WindowId window);
  // The server's current time, read from a property change on the window of its own; 0 (CurrentTime)
  // when the display has gone away.
  [[nodiscard]] unsigned long serverTime();

 private:
  const X11Connection& connection_;
  unsigned long window_ = 0;
};

// True when the window is iconified: WM_STATE Iconic, or _NET_WM_STATE_HIDDEN.
[[nodiscard]] bool isIconified(const X11Connection& connection, WindowId window);
// True when the window sits over another one: WM_TRANSIENT_FOR set, a dialog or utility window type, or
// _NET_WM_STATE_MODAL. False for a gone window.
[[nodiscard]] bool isOverlayWindow(const X11Connection& connection, WindowId window);

}  // namespace quindle::platform::desktop::x11
