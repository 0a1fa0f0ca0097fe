/*
 * Takes a snapshot of an application's keyboard focus by walking its accessibility tree over
 * D-Bus. busFocusOf goes from the session bus to the accessibility bus, picks the application
 * whose process id matches, and hands each of its windows to collectFocused, which recurses depth
 * first. One deadline is passed down through the calls, so a slow step leaves less time for the
 * later ones. waitForBusFocus repeats whole snapshots until one satisfies the caller.
 */
#include "tests/desktop/support/BusFocus.h"

#include <gio/gio.h>

#include <thread>

#include "platform/desktop/atspi/BusCall.h"

namespace quindle::testsupport {

namespace atspi = platform::desktop::atspi;

namespace {

// Below a window, elements deeper than this are not looked at: the application's widgets lie well above it.
constexpr int kDeepest = 30;

// Role 7 named Open gives "role 7 «Open»". A failed role call leaves "?" and a missing name leaves
// the quotes empty, so the element is still listed.
std::string describe(const atspi::Connection& bus, const atspi::Reference& element,
                     atspi::BusClock::time_point deadline) {
  std::string role = "?";
  const atspi::Reply reply =
      atspi::call(bus, element, atspi::kAccessibleInterface, "GetRole", nullptr, "(u)", deadline);
  if (reply.value) {
    guint32 number = 0;
    g_variant_get(reply.value.get(), "(u)", &number);
    role = std::to_string(number);
  }
  return "role " + role + " «" + atspi::nameProperty(bus, element, "Name", deadline).value_or("") + "»";
}

// The showing elements below `element` (itself included) in the focused state; false when the bus failed.
bool collectFocused(const atspi::Connection& bus, const atspi::Reference& element, int depth,
                    atspi::BusClock::time_point deadline, std::vector<std::string>& out) {
  const atspi::Reply state =
      atspi::call(bus, element, atspi::kAccessibleInterface, "GetState", nullptr, "(au)", deadline);
  const auto states = atspi::statesOf(state);
  // Only a timeout stops the whole walk. Another error skips this element and its children, and
  // its siblings are still visited.
  if (!states) return state.error != atspi::CallError::timedOut;
  // Depth 0 is the window itself, which is searched even when it is not showing. Further down, a
  // hidden element cuts off its whole subtree.
  if (states->has(atspi::kStateDefunct) || (depth > 0 && !states->has(atspi::kStateShowing))) return true;
  if (states->has(atspi::kStateFocused)) out.push_back(describe(bus, element, deadline));
  // A list that manages its descendants makes them on demand: walking them would never end.
  if (depth >= kDeepest || states->has(atspi::kStateManagesDescendants)) return true;
  const atspi::Reply children =
      atspi::call(bus, element, atspi::kAccessibleInterface, "GetChildren", nullptr, "(a(so))", deadline);
  if (!children.value) return children.error != atspi::CallError::timedOut;
  for (const auto& child : atspi::referencesOf(children)) {
    // A timeout below passes up through every level, so busFocusOf drops the partial list.
    if (!collectFocused(bus, child, depth + 1, deadline, out)) return false;
  }
  return true;
}

}  // namespace

std::string BusFocus::describe() const {
  std::string out = "active windows:";
  for (const auto& w : activeWindows) out += " " + w;
  out += "; focused elements:";
  for (const auto& e : focusedElements) out += " " + e;
  return out;
}

std::optional<BusFocus> busFocusOf(const TestDesktop& desktop, int pid, std::chrono::milliseconds limit) {
  const auto deadline = atspi::BusClock::now() + limit;
  const atspi::Connection session = atspi::connect(desktop.bus);
  if (!session) return std::nullopt;
  (void)atspi::wakeAccessibility(session, deadline);
  const std::string address = atspi::accessibilityAddress(session, deadline);
  if (address.empty()) return std::nullopt;
  const atspi::Connection bus = atspi::connect(address);
  if (!bus) return std::nullopt;
  const atspi::Reply apps =
      atspi::call(bus, atspi::registryRoot(), atspi::kAccessibleInterface, "GetChildren", nullptr, "(a(so))", deadline);
  if (!apps.value) return std::nullopt;
  for (const auto& app : atspi::referencesOf(apps)) {
    // The first application with this process id settles the result, and later ones are not
    // examined.
    if (atspi::processOf(bus, app.name, deadline) != pid) continue;
    const atspi::Reply windows =
        atspi::call(bus, app, atspi::kAccessibleInterface, "GetChildren", nullptr, "(a(so))", deadline);
    // Returning nullopt keeps a failed reading apart from a BusFocus with empty lists, which means
    // that nothing was found to hold the keyboard.
    if (!windows.value) return std::nullopt;
    BusFocus focus;
    for (const auto& window : atspi::referencesOf(windows)) {
      const auto states =
          atspi::statesOf(atspi::call(bus, window, atspi::kAccessibleInterface, "GetState", nullptr, "(au)", deadline));
      // An unreadable state only leaves the window out of this list; collectFocused asks for it
      // again and judges the error.
      if (states && states->has(atspi::kStateActive)) focus.activeWindows.push_back(describe(bus, window, deadline));
      if (!collectFocused(bus, window, 0, deadline, focus.focusedElements)) return std::nullopt;
    }
    return focus;
  }
  return std::nullopt;
}

// Reads at least once, even with a zero timeout. The result may be one that `wanted` refused, so
// callers must test it themselves. The timeout is checked only between readings, so a slow last
// reading can end after it.
std::optional<BusFocus> waitForBusFocus(const TestDesktop& desktop, int pid, bool (*wanted)(const BusFocus&),
                                        std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::optional<BusFocus> last;
  for (;;) {
    // A failed reading does not erase an earlier successful one.
    if (auto reading = busFocusOf(desktop, pid)) last = std::move(reading);
    if ((last && wanted(*last)) || std::chrono::steady_clock::now() >= until) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace quindle::testsupport
