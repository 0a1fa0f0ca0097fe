/*
 * Opens an X connection of its own, puts a window on it and reads button presses from that
 * connection's event queue. Presses that arrive between two nextPress calls stay queued and are
 * handed out oldest first. waitUntilShown asks the server directly and takes nothing from the
 * queue, so it loses no press.
 */
#include "tests/desktop/support/ClickCatcher.h"

#include "tests/desktop/support/Effect.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <thread>

namespace quindle::testsupport {

using namespace std::chrono_literals;

std::unique_ptr<ClickCatcher> ClickCatcher::create(const TestDesktop& desktop, int x, int y, int width, int height,
                                                   std::string& why) {
  std::unique_ptr<ClickCatcher> c(new ClickCatcher);
  c->display_ = XOpenDisplay(desktop.display.c_str());
  // Returning here runs the destructor with a null display, which is why that checks for it.
  if (c->display_ == nullptr) {
    why = "cannot open the X display " + desktop.display;
    return nullptr;
  }
  Display* d = c->display_;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = BlackPixel(d, DefaultScreen(d));
  a.event_mask = ButtonPressMask | StructureNotifyMask;
  // XCreateWindow reads only the fields of `a` whose bits are in the mask, so another attribute
  // needs its CW bit too.
  c->window_ =
      XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom notification = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
  // Format 32 data is passed to Xlib as an array of longs, also where a long has 64 bits; an Atom
  // has that size. The type is set before mapping, so it is already there when the window appears.
  XChangeProperty(d, c->window_, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&notification), 1);
  XMapRaised(d, c->window_);
  // Waits until the server has handled the requests; False keeps the events already queued.
  XSync(d, False);
  return c;
}

ClickCatcher::~ClickCatcher() {
  if (display_ == nullptr) return;
  if (window_ != 0) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

bool ClickCatcher::waitUntilShown() {
  const auto until = std::chrono::steady_clock::now() + kEffectDeadline;
  for (;;) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, window_, &a) != 0 && a.map_state == IsViewable) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<std::pair<int, int>> ClickCatcher::nextPress(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The queue is emptied before polling because events Xlib has already read no longer make the
    // socket readable. Other events, such as those of StructureNotifyMask, are dropped here.
    while (XPending(display_) > 0) {
      XEvent e{};
      XNextEvent(display_, &e);
      if (e.type == ButtonPress) return std::pair{e.xbutton.x_root, e.xbutton.y_root};
    }
    // Whole milliseconds only: a remainder under 1 ms counts as expired. With a zero timeout, a
    // press already queued is still returned.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    // Sleeps in slices of at most 100 ms; 250 ms left gives up to 100, 100 and 50.
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    (void)poll(&p, 1, static_cast<int>(std::min(left, 100ms).count()));
  }
}

}  // namespace quindle::testsupport
