#include "platform/desktop/x11/SyntheticClicks.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quindle::platform::desktop::x11 {

std::unique_ptr<SyntheticClicks> SyntheticClicks::open(const std::string& name, std::string& why) {
  auto connection = X11Connection::open(name, why);
  if (!connection) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) {
    why = "display " + name + " has no XTEST extension";
    return nullptr;
  }
  return std::unique_ptr<SyntheticClicks>(new SyntheticClicks(std::move(connection)));
}

std::optional<PointerPlace> SyntheticClicks::pointer() const {
  if (!connection_->alive()) return std::nullopt;
  Window root = 0;
  Window child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (XQueryPointer(connection_->display(), connection_->root(), &root, &child, &rootX, &rootY, &x, &y, &mask) == 0) {
    return std::nullopt;
  }
  return PointerPlace{rootX, rootY};
}

bool SyntheticClicks::moveTo(PointerPlace at) {
  if (!connection_->alive()) return false;
  Display* d = connection_->display();
  // Screen -1: the screen the pointer is on.
  XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
  XSync(d, False);
  return connection_->alive();
}

bool SyntheticClicks::click(PointerPlace at) {
  if (!connection_->alive()) return false;
  Display* d = connection_->display();
  XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  return connection_->alive();
}

}  // namespace quindle::platform::desktop::x11
