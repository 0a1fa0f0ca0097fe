/*
 * Reads window properties and positions from the X server and turns them into plain values.
 * Property reads go through readProperty, which traps X errors and owns the returned buffer;
 * cardinals and bytes then unpack it according to its format. The public functions pick the
 * property and type to ask for and judge the values. No state is kept between calls, so each
 * answer is as fresh as its request.
 */
#include "platform/desktop/x11/Ewmh.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

#include "platform/desktop/x11/XErrors.h"
#include "platform/desktop/x11/XHandles.h"
#include "platform/foundation/text/Utf8.h"

namespace quindle::platform::desktop::x11 {
namespace {

// Properties longer than this are not read: no window manager writes such lists or titles.
constexpr long kMaxLongs = 1 << 16;

// count is in items of the reported format, not in bytes.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XPtr<unsigned char> data;
};

// The whole property, or nothing when the window is gone or has no such property.
std::optional<Property> readProperty(const X11Connection& c, WindowId window, const char* name, Atom wanted) {
  if (!c.alive() || window == 0) return std::nullopt;
  Display* d = c.display();
  // Another client can destroy the window at any moment, and Xlib's default error handler would
  // end the process.
  ErrorTrap trap(d);
  Property p;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Offset and length count 32-bit units, so 1 << 16 covers 262144 bytes.
  const int status = XGetWindowProperty(d, window, c.atom(name), 0, kMaxLongs, False, wanted, &p.type, &p.format,
                                        &p.count, &after, &data);
  // Taken over before the checks, so that the early returns free the buffer too.
  p.data.reset(data);
  const bool failed = !trap.collect().empty();
  if (status != Success || failed || p.type == None || p.data == nullptr) return std::nullopt;
  // On a type mismatch the server reports the actual type and sends no items, which would
  // otherwise pass for an empty property.
  if (wanted != AnyPropertyType && p.type != wanted) return std::nullopt;
  return p;
}

// Format-32 items come back as longs, whatever the size of a long.
std::vector<unsigned long> cardinals(const std::optional<Property>& p) {
  std::vector<unsigned long> out;
  if (!p || p->format != 32) return out;
  const auto* items = reinterpret_cast<const unsigned long*>(p->data.get());
  out.assign(items, items + p->count);
  return out;
}

// The explicit length keeps embedded NULs, which separate the two parts of WM_CLASS.
std::string bytes(const Property& p) {
  if (p.format != 8) return {};
  return std::string(reinterpret_cast<const char*>(p.data.get()), p.count);
}

std::string latin1ToUtf8(std::string_view latin1) {
  std::string out;
  // A Latin-1 byte is its own code point: 0xE9 is U+00E9. unsigned char keeps bytes from 0x80 up
  // from going negative.
  for (const unsigned char c : latin1) utf8::append(out, c);
  return out;
}

std::vector<WindowId> windowList(const X11Connection& c, const char* name) {
  return cardinals(readProperty(c, c.root(), name, XA_WINDOW));
}

}  // namespace

WindowClass windowClassFromBytes(std::string_view raw) {
  // Either part may be missing in a careless client.
  const auto nul = raw.find('\0');
  WindowClass out;
  // Without a NUL, nul is npos and the whole value becomes the instance: "xterm" alone leaves
  // className empty.
  out.instance = latin1ToUtf8(raw.substr(0, nul));
  if (nul != std::string_view::npos) {
    const std::string_view rest = raw.substr(nul + 1);
    out.className = latin1ToUtf8(rest.substr(0, rest.find('\0')));
  }
  return out;
}

std::string titleFromBytes(std::string_view raw, bool typedUtf8) {
  // Compound text is read as Latin-1 too, which is right for its Latin-1 part.
  return typedUtf8 ? utf8::toValidUtf8(raw) : latin1ToUtf8(raw);
}

std::optional<int> pidFromCardinal(unsigned long value) {
  // The upper bound makes the cast to int lossless; 2147483648 already gives nothing.
  if (value == 0 || value > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<WindowId> activeWindow(const X11Connection& c) {
  const auto list = windowList(c, "_NET_ACTIVE_WINDOW");
  if (list.empty() || list.front() == 0) return std::nullopt;
  return list.front();
}

std::vector<WindowId> clientList(const X11Connection& c) { return windowList(c, "_NET_CLIENT_LIST"); }

std::vector<WindowId> clientListStacking(const X11Connection& c) { return windowList(c, "_NET_CLIENT_LIST_STACKING"); }

std::optional<int> windowPid(const X11Connection& c, WindowId window) {
  const auto values = cardinals(readProperty(c, window, "_NET_WM_PID", XA_CARDINAL));
  if (values.empty()) return std::nullopt;
  return pidFromCardinal(values.front());
}

std::optional<std::string> windowTitle(const X11Connection& c, WindowId window) {
  const Atom utf8String = c.atom("UTF8_STRING");
  // An empty _NET_WM_NAME still counts as an answer; only a missing or differently typed one falls
  // through to WM_NAME.
  if (auto p = readProperty(c, window, "_NET_WM_NAME", utf8String); p && p->format == 8) {
    return titleFromBytes(bytes(*p), true);
  }
  auto p = readProperty(c, window, "WM_NAME", AnyPropertyType);
  if (!p || p->format != 8) return std::nullopt;
  return titleFromBytes(bytes(*p), p->type == utf8String);
}

std::optional<WindowClass> windowClass(const X11Connection& c, WindowId window) {
  const auto p = readProperty(c, window, "WM_CLASS", XA_STRING);
  if (!p || p->format != 8) return std::nullopt;
  return windowClassFromBytes(bytes(*p));
}

bool isNormalWindow(const X11Connection& c, WindowId window) {
  if (!c.alive() || window == 0) return false;
  Display* d = c.display();
  {
    // A gone window is no window at all.
    ErrorTrap trap(d);
    // Existence is checked first because a failed property read looks like a missing type, and a
    // missing type counts as normal below.
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(d, window, &attributes);
    if (!trap.collect().empty() || ok == 0) return false;
  }
  const auto types = cardinals(readProperty(c, window, "_NET_WM_WINDOW_TYPE", XA_ATOM));
  if (types.empty()) return true;
  return types.front() == c.atom("_NET_WM_WINDOW_TYPE_NORMAL");
}

std::optional<FramePlace> framePlace(const X11Connection& c, WindowId window) {
  if (!c.alive() || window == 0) return std::nullopt;
  Display* d = c.display();
  ErrorTrap trap(d);
  int x = 0;
  int y = 0;
  Window child = None;
  // Translates the window's own origin, so the result is right however deeply the window is nested
  // in a frame.
  const Bool same = XTranslateCoordinates(d, window, c.root(), 0, 0, &x, &y, &child);
  if (!trap.collect().empty() || same == False) return std::nullopt;
  // left, right, top, bottom
  const auto extents = cardinals(readProperty(c, window, "_NET_FRAME_EXTENTS", XA_CARDINAL));
  FramePlace place{x, y, 0, 0};
  // Anything but four values, or a huge one among those used, counts as no frame. A window at
  // (105, 130) with extents 5, 5, 30, 5 gives a frame at (100, 100), 30 above and 5 below.
  if (extents.size() == 4 && extents[0] < 4096 && extents[2] < 4096 && extents[3] < 4096) {
    place.x -= static_cast<int>(extents[0]);
    place.y -= static_cast<int>(extents[2]);
    place.above = static_cast<int>(extents[2]);
    place.below = static_cast<int>(extents[3]);
  }
  return place;
}

}  // namespace quindle::platform::desktop::x11
