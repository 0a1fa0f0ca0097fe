/*
 * Opens an X display and ties it to a flag that the I/O error handler sets when the server is
 * lost. Most calls test that flag first and return a neutral value.
 */
#include "platform/desktop/x11/X11Connection.h"

#include "platform/desktop/x11/XErrors.h"

#include <X11/Xlib.h>

namespace quindle::platform::desktop::x11 {

std::unique_ptr<X11Connection> X11Connection::open(const std::string& name, std::string& why) {
  if (name.empty()) {
    why = "no display given";
    return nullptr;
  }
  installErrorHandlers();
  std::unique_ptr<X11Connection> c(new X11Connection);
  c->name_ = name;
  c->display_.reset(XOpenDisplay(name.c_str()));
  if (!c->display_) {
    why = "cannot open display " + name;
    return nullptr;
  }
  // The handler keeps a raw pointer to dead_, so the object must stay at one address until
  // forgetConnection() runs.
  watchConnection(c->display_.get(), &c->dead_);
  return c;
}

void X11Connection::Closer::operator()(_XDisplay* d) const { XCloseDisplay(d); }

X11Connection::~X11Connection() {
  // This runs before display_ closes, so an I/O error during closing finds no entry and cannot
  // write to dead_ after its destruction.
  if (display_) forgetConnection(display_.get());
}

unsigned long X11Connection::root() const { return DefaultRootWindow(display_.get()); }

int X11Connection::fd() const { return alive() ? ConnectionNumber(display_.get()) : -1; }

unsigned long X11Connection::atom(std::string_view name) const {
  return XInternAtom(display_.get(), std::string(name).c_str(), False);
}

unsigned long X11Connection::selectionOwner(std::string_view name) const {
  if (!alive()) return 0;
  return XGetSelectionOwner(display_.get(), atom(name));
}

void X11Connection::roundTrip() const {
  if (alive()) XSync(display_.get(), False);
}

}  // namespace quindle::platform::desktop::x11
