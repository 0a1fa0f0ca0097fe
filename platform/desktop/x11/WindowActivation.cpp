/*
 * Brings windows to the front and answers questions about their state by reading window
 * properties. Each property read and existence check runs under an ErrorTrap, so a window that
 * vanishes midway yields an empty or false result. activate() checks that the window exists, maps
 * it if iconified, fetches a fresh timestamp through serverTime() and then sends the request to
 * the root window. serverTime() depends on the private window made by the constructor, which the
 * destructor removes while the connection is still alive.
 */
#include "platform/desktop/x11/WindowActivation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

#include "platform/desktop/x11/XErrors.h"
#include "platform/desktop/x11/XHandles.h"

namespace quindle::platform::desktop::x11 {
namespace {

constexpr long kSourcePager = 2;
constexpr long kIconicState = 3;

// The format-32 items of a property, or none when the window or the property is missing.
std::vector<unsigned long> longs(const X11Connection& c, WindowId window, const char* name, Atom type) {
  std::vector<unsigned long> out;
  if (!c.alive() || window == 0) return out;
  Display* d = c.display();
  ErrorTrap trap(d);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const int status =
      XGetWindowProperty(d, window, c.atom(name), 0, 64, False, type, &actual, &format, &count, &after, &raw);
  const XPtr<unsigned char> data(raw);
  // The request can succeed and still be useless: when the stored type differs from the requested
  // one, the server reports the real type and returns no items. The type and format checks must
  // therefore pass before the data is read as an array of longs.
  if (!trap.collect().empty() || status != Success || data == nullptr || format != 32 || actual != type) return out;
  const auto* items = reinterpret_cast<const unsigned long*>(data.get());
  out.assign(items, items + count);
  return out;
}

bool exists(const X11Connection& c, WindowId window) {
  if (!c.alive() || window == 0) return false;
  ErrorTrap trap(c.display());
  XWindowAttributes attributes{};
  const Status ok = XGetWindowAttributes(c.display(), window, &attributes);
  return trap.collect().empty() && ok != 0;
}

bool contains(const std::vector<unsigned long>& items, unsigned long item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

WindowActivation::WindowActivation(const X11Connection& connection) : connection_(connection) {
  if (!connection_.alive()) return;
  Display* d = connection_.display();
  XSetWindowAttributes attributes{};
  // Without this mask the server would send no PropertyNotify for the window, and serverTime()
  // would find nothing to read.
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(d, connection_.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                          CWEventMask, &attributes);
}

WindowActivation::~WindowActivation() {
  if (window_ != 0 && connection_.alive()) {
    XDestroyWindow(connection_.display(), window_);
    XFlush(connection_.display());
  }
}

unsigned long WindowActivation::serverTime() {
  if (window_ == 0 || !connection_.alive()) return CurrentTime;
  Display* d = connection_.display();
  const Atom atom = connection_.atom("_QUINDLE_TIME");
  // An empty append changes nothing but still reports the change with the server's time.
  XChangeProperty(d, window_, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
  // The sync makes the server process the append first, so its PropertyNotify is already in the
  // local queue when the loop below looks for it. The loop never blocks; it drains the queue and
  // keeps the last event's time, or CurrentTime if none came.
  XSync(d, False);
  XEvent event{};
  unsigned long time = CurrentTime;
  while (XCheckTypedWindowEvent(d, window_, PropertyNotify, &event) != 0) time = event.xproperty.time;
  return time;
}

bool WindowActivation::activate(WindowId window) {
  // The window can still disappear after this check. Errors from the later requests then go to the
  // installed error handler, which records them and does not end the process.
  if (!exists(connection_, window)) return false;
  Display* d = connection_.display();
  // Mapping an iconified client again is how ICCCM restores it; the activation below does it too under
  // window managers that follow EWMH to the letter.
  if (isIconified(connection_, window)) XMapWindow(d, window);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = connection_.atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = kSourcePager;
  event.xclient.data.l[1] = static_cast<long>(serverTime());
  event.xclient.data.l[2] = 0;
  // The event goes to the root window with the substructure masks because the window manager
  // selects those there; sent to the client itself, it would not reach the manager.
  XSendEvent(d, connection_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(d);
  return connection_.alive();
}

bool WindowActivation::raise(WindowId window) {
  if (!exists(connection_, window)) return false;
  ErrorTrap trap(connection_.display());
  XRaiseWindow(connection_.display(), window);
  return trap.collect().empty();
}

bool isIconified(const X11Connection& c, WindowId window) {
  // WM_STATE uses the same atom for its name and its type, and its first item is the state.
  const auto wmState = longs(c, window, "WM_STATE", c.atom("WM_STATE"));
  if (!wmState.empty() && static_cast<long>(wmState.front()) == kIconicState) return true;
  return contains(longs(c, window, "_NET_WM_STATE", XA_ATOM), c.atom("_NET_WM_STATE_HIDDEN"));
}

bool isOverlayWindow(const X11Connection& c, WindowId window) {
  if (!exists(c, window)) return false;
  {
    // This scope ends the trap before longs() opens its own on the same display.
    ErrorTrap trap(c.display());
    Window owner = None;
    const Status transient = XGetTransientForHint(c.display(), window, &owner);
    if (trap.collect().empty() && transient != 0 && owner != None) return true;
  }
  const auto types = longs(c, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (contains(types, c.atom("_NET_WM_WINDOW_TYPE_DIALOG")) || contains(types, c.atom("_NET_WM_WINDOW_TYPE_UTILITY"))) {
    return true;
  }
  return contains(longs(c, window, "_NET_WM_STATE", XA_ATOM), c.atom("_NET_WM_STATE_MODAL"));
}

}  // namespace quindle::platform::desktop::x11
