/*
 * Holds the X11 CLIPBOARD selection from a thread of its own and serves a fixed text to whoever
 * asks. Each round answers the waiting requests, then checks the owner; if another client took the
 * selection, it is claimed back and the callback runs on that thread.
 */
#include "ClipboardKeeper.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <utility>

// The thread starts inside the initialiser list, so the members that run() uses must be declared
// before thread_.
ClipboardKeeper::ClipboardKeeper(std::string text, std::function<void()> taken)
    : text_(std::move(text)), taken_(std::move(taken)), thread_([this] { run(); }) {}

// join() waits for the current round to finish, so the callback must not destroy the keeper.
ClipboardKeeper::~ClipboardKeeper() {
  stop_ = true;
  thread_.join();
}

void ClipboardKeeper::run() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("clipboard keeper: no display\n", stderr);
    return;
  }
  // Never mapped: the window exists only to own the selection.
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom targets = XInternAtom(display, "TARGETS", False);
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  XFlush(display);
  bool claimed = false;  // the first claim is the keeper's own, not an answer
  while (!stop_) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.display = request.display;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      // Older clients may name no property; the convention is to store the answer under the
      // target's name.
      reply.property = request.property == None ? request.target : request.property;
      if (request.target == targets) {
        // Xlib expects 32-bit format data as an array of longs, which Atom matches.
        const Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
      } else if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(display, request.requestor, reply.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
      } else {
        // A reply without a property tells the requestor that the target is refused.
        reply.property = None;
      }
      XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(display);
    }
    if (XGetSelectionOwner(display, clipboard) != window) {
      XSetSelectionOwner(display, clipboard, window, CurrentTime);
      XFlush(display);
      if (claimed && taken_) taken_();
    }
    claimed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}
