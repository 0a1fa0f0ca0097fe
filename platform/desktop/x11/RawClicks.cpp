#include "platform/desktop/x11/RawClicks.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/desktop/x11/XErrors.h"

namespace quindle::platform::desktop::x11 {
namespace {

constexpr int kLeftButton = 1;
constexpr int kRightButton = 3;

}  // namespace

std::unique_ptr<RawClicks> RawClicks::open(std::unique_ptr<X11Connection> connection, std::string& why) {
  if (connection == nullptr || !connection->alive()) {
    why = "no display connection";
    return nullptr;
  }
  Display* d = connection->display();
  int opcode = 0;
  int firstEvent = 0;
  int firstError = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &firstEvent, &firstError)) {
    why = "display " + connection->name() + " has no XInput extension";
    return nullptr;
  }
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2) {
    why = "display " + connection->name() + " has no XInput 2";
    return nullptr;
  }
  std::unique_ptr<RawClicks> clicks(new RawClicks(std::move(connection)));
  clicks->xiOpcode_ = opcode;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, clicks->connection_->root(), &mask, 1);
  XSync(d, False);
  return clicks;
}

RawClicks::~RawClicks() = default;

std::vector<RootPoint> RawClicks::read() {
  std::vector<RootPoint> out;
  if (!connection_->alive()) return out;
  Display* d = connection_->display();
  while (connection_->alive() && XEventsQueued(d, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != GenericEvent) continue;
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->extension != xiOpcode_ || !XGetEventData(d, cookie)) continue;
    bool wanted = false;
    if (cookie->evtype == XI_RawButtonPress) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      wanted = raw->detail == kLeftButton || raw->detail == kRightButton;
    }
    XFreeEventData(d, cookie);
    if (!wanted) continue;
    // Raw events carry no place: the pointer is asked where it is now, which is where it was pressed
    // unless it moved in the few milliseconds since.
    ErrorTrap trap(d);
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned mask = 0;
    if (XQueryPointer(d, connection_->root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask) &&
        trap.collect().empty()) {
      out.push_back({rootX, rootY});
    }
  }
  return out;
}

}  // namespace quindle::platform::desktop::x11
