#include "platform/desktop/x11/WindowFacts.h"

#include <X11/X.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <string_view>

#include "platform/desktop/x11/PropertyBatch.h"

namespace quindle::platform::desktop::x11 {
namespace {

// As much as the single reads take: one pid, the first window type (the one that counts), the states up
// to the limit skipsTaskbar keeps, and a class of any length a window manager would keep.
constexpr std::uint32_t kStateItems = 64;
constexpr std::uint32_t kClassItems = 1 << 16;

struct Tickets {
  PropertyBatch::Ticket pid, type, state, cls;
};

}  // namespace

WindowFacts factsFromReplies(WindowId window, const PropertyReply& pid, const PropertyReply& type,
                             const PropertyReply& states, const PropertyReply& cls, const FactAtoms& atoms) {
  WindowFacts f;
  f.window = window;
  if (!pid.items().empty()) f.pid = pidFromCardinal(pid.items().front());
  f.normal = !type.failed() && (type.items().empty() || type.items().front() == atoms.normalType);
  const auto stateItems = states.items();
  f.skipsTaskbar = std::find(stateItems.begin(), stateItems.end(), atoms.skipTaskbar) != stateItems.end();
  if (cls.format() == 8) {
    const auto raw = cls.bytes();
    f.windowClass = windowClassFromBytes(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }
  return f;
}

std::vector<WindowFacts> windowFacts(const X11Connection& connection, std::span<const WindowId> windows) {
  std::vector<WindowFacts> out(windows.size());
  if (windows.empty()) return out;
  const unsigned long pidAtom = connection.atom("_NET_WM_PID");
  const unsigned long typeAtom = connection.atom("_NET_WM_WINDOW_TYPE");
  const unsigned long stateAtom = connection.atom("_NET_WM_STATE");
  const unsigned long normalType = connection.atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const unsigned long skipTaskbar = connection.atom("_NET_WM_STATE_SKIP_TASKBAR");

  PropertyBatch batch(connection);
  std::vector<Tickets> tickets;
  tickets.reserve(windows.size());
  for (const WindowId w : windows) {
    Tickets t{};
    t.pid = batch.request(w, pidAtom, XA_CARDINAL, 1);
    t.type = batch.request(w, typeAtom, XA_ATOM, 1);
    t.state = batch.request(w, stateAtom, XA_ATOM, kStateItems);
    t.cls = batch.request(w, XA_WM_CLASS, XA_STRING, kClassItems);
    tickets.push_back(t);
  }
  const FactAtoms atoms{normalType, skipTaskbar};
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // Each reply is held while its items are read: they live in it.
    const PropertyReply pid = batch.take(tickets[i].pid);
    const PropertyReply type = batch.take(tickets[i].type);
    const PropertyReply states = batch.take(tickets[i].state);
    const PropertyReply cls = batch.take(tickets[i].cls);
    out[i] = factsFromReplies(windows[i], pid, type, states, cls, atoms);
  }
  return out;
}

}  // namespace quindle::platform::desktop::x11
