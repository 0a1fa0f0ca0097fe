#include "platform/desktop/x11/PanelHints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace quindle::platform::desktop::x11 {
namespace {

// EWMH: the desktop number that means "every desktop".
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

}  // namespace

void stickToAllDesktops(const X11Connection& c, unsigned long window) {
  if (!c.alive() || window == 0) return;
  Display* d = c.display();
  const Atom desktop = c.atom("_NET_WM_DESKTOP");
  // Read when the window is mapped.
  const unsigned long value = kAllDesktops;
  XChangeProperty(d, window, desktop, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value),
                  1);
  // A mapped window moves only when the window manager is asked.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = desktop;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(kAllDesktops);
  e.xclient.data.l[1] = 1;  // a normal application
  XSendEvent(d, c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

bool compositorRunning(const X11Connection& c) {
  return c.selectionOwner("_NET_WM_CM_S" + std::to_string(DefaultScreen(c.display()))) != 0;
}

}  // namespace quindle::platform::desktop::x11
