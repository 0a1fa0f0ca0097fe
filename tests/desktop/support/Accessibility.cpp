#include "tests/desktop/support/Accessibility.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tests/desktop/support/AccessibleTree.h"
#include "tests/desktop/support/Effect.h"

namespace quindle::testsupport {
namespace {

template <typename T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};
using Element = std::unique_ptr<AtspiAccessible, Unref<AtspiAccessible>>;

void ensureInitialised(const TestDesktop& desktop) {
  static const bool done = [&] {
    ::setenv("DISPLAY", desktop.display.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
    atspi_init();
    // The library gives an application 0.8 s to answer a call, then reports an error: an application
    // under the sanitizers on a busy machine takes longer now and then, and a walk would lose whole
    // branches, an action would be called refused that was done. An application that is gone answers at
    // once with an error; only a hung one makes a call wait this long.
    atspi_set_timeout(20000, 60000);
    return true;
  }();
  (void)done;
}

std::string takeString(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

bool focused(AtspiAccessible* element) {
  AtspiStateSet* states = atspi_accessible_get_state_set(element);
  if (states == nullptr) return false;
  const bool yes = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  g_object_unref(states);
  return yes;
}

std::optional<FocusedText> search(AtspiAccessible* element, int depth) {
  if (depth > 30) return std::nullopt;
  if (focused(element)) {
    if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(element)) {
      g_object_unref(editable);
      FocusedText found;
      found.role = takeString(atspi_accessible_get_role_name(element, nullptr));
      found.name = takeString(atspi_accessible_get_name(element, nullptr));
      if (AtspiText* text = atspi_accessible_get_text_iface(element)) {
        found.text = takeString(atspi_text_get_text(text, 0, -1, nullptr));
        g_object_unref(text);
      }
      return found;
    }
  }
  const gint children = atspi_accessible_get_child_count(element, nullptr);
  for (gint i = 0; i < children; ++i) {
    Element child(atspi_accessible_get_child_at_index(element, i, nullptr));
    if (!child) continue;
    if (auto found = search(child.get(), depth + 1)) return found;
  }
  return std::nullopt;
}

AccessibleElement describe(AtspiAccessible* element, std::string name) {
  AccessibleElement found;
  found.role = takeString(atspi_accessible_get_role_name(element, nullptr));
  found.name = std::move(name);
  if (AtspiStateSet* states = atspi_accessible_get_state_set(element)) {
    found.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) &&
                    atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
    found.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    g_object_unref(states);
  }
  if (AtspiComponent* component = atspi_accessible_get_component_iface(element)) {
    if (AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      found.x = extents->x;
      found.y = extents->y;
      found.width = extents->width;
      found.height = extents->height;
      g_free(extents);
    }
    g_object_unref(component);
  }
  return found;
}

std::optional<AccessibleElement> searchNamed(AtspiAccessible* element, const std::string& name, const std::string& role,
                                             int depth) {
  if (depth > 30) return std::nullopt;
  if (takeString(atspi_accessible_get_name(element, nullptr)) == name &&
      (role.empty() || takeString(atspi_accessible_get_role_name(element, nullptr)) == role)) {
    return describe(element, name);
  }
  const gint children = atspi_accessible_get_child_count(element, nullptr);
  for (gint i = 0; i < children; ++i) {
    Element child(atspi_accessible_get_child_at_index(element, i, nullptr));
    if (!child) continue;
    if (auto found = searchNamed(child.get(), name, role, depth + 1)) return found;
  }
  return std::nullopt;
}

// The accessible application of process `pid` on the desktop, if it has registered.
Element applicationOf(int pid) {
  Element root(atspi_get_desktop(0));
  if (!root) return nullptr;
  const gint apps = atspi_accessible_get_child_count(root.get(), nullptr);
  for (gint i = 0; i < apps; ++i) {
    Element app(atspi_accessible_get_child_at_index(root.get(), i, nullptr));
    if (app && static_cast<int>(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) {
      // Read afresh each time: the library keeps what it read of an element and lets the application's
      // events put it right, and no loop of this process takes those events in.
      atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
      atspi_accessible_clear_cache(app.get());
      return app;
    }
  }
  return nullptr;
}

// Where `element` is on the bus, for a read of the tree below it.
struct BusPlace {
  DBusConnection* connection = nullptr;
  std::string bus, path;
};
BusPlace placeOf(AtspiAccessible* element) {
  const AtspiObject* object = ATSPI_OBJECT(element);
  if (object->app == nullptr || object->app->bus_name == nullptr || object->path == nullptr) return {};
  return {object->app->bus != nullptr ? object->app->bus : atspi_get_a11y_bus(), object->app->bus_name, object->path};
}

bool showingAndVisible(const TreeElement& e) { return e.has(ATSPI_STATE_SHOWING) && e.has(ATSPI_STATE_VISIBLE); }

// One element of a tree read with roles, names and details, as a walk meets it.
WalkedElement walkedOf(const TreeElement& t, const std::string& path) {
  WalkedElement e;
  e.role = t.role;
  e.name = t.name;
  e.description = t.description;
  e.path = path + " / " + e.role + " \"" + e.name + "\"";
  e.depth = t.depth;
  e.showing = showingAndVisible(t);
  e.enabled = t.has(ATSPI_STATE_ENABLED) && t.has(ATSPI_STATE_SENSITIVE);
  e.checkable = t.has(ATSPI_STATE_CHECKABLE);
  e.checked = t.has(ATSPI_STATE_CHECKED);
  e.selected = t.has(ATSPI_STATE_SELECTED);
  e.focusable = t.has(ATSPI_STATE_FOCUSABLE);
  e.focused = t.has(ATSPI_STATE_FOCUSED);
  e.busy = t.has(ATSPI_STATE_BUSY);
  e.x = t.x;
  e.y = t.y;
  e.width = t.width;
  e.height = t.height;
  e.actions = t.actions;
  e.value = t.value;
  e.children = t.childCount;
  return e;
}

void walk(AtspiAccessible* element, const std::string& path, int depth, std::vector<WalkedElement>& out) {
  const BusPlace place = placeOf(element);
  // What lies below an element that does not show cannot show either (a page of a tab widget not chosen, a
  // window closed), and is most of a window with pages: it is named but not entered.
  const TreeReading reading{.roles = true, .names = true, .details = true, .enter = [depth](const TreeElement& e) {
                              return e.depth == depth || showingAndVisible(e);
                            }};
  const std::vector<TreeElement> tree = readTree(place.connection, place.bus, place.path, depth, reading);
  if (tree.empty()) return;
  const std::function<void(std::size_t, const std::string&)> emit = [&](std::size_t at, const std::string& above) {
    if (out.size() > 20000) return;
    WalkedElement e = walkedOf(tree[at], above);
    const std::string below = e.path;
    out.push_back(std::move(e));
    for (const std::size_t child : tree[at].children) emit(child, below);
  };
  emit(0, path);
}

// The application's elements that show (and the first that does not on each branch), with their roles and
// names and what else `reading` asks, as the application shows them now. No tree, with `seen` saying so,
// when the application is not on the bus.
struct ShownTree {
  BusPlace place;
  std::vector<TreeElement> tree;
};
ShownTree readShown(int pid, TreeReading reading, std::string& seen) {
  ShownTree out;
  const Element app = applicationOf(pid);
  if (!app) {
    seen = "process " + std::to_string(pid) + " is not on the accessibility bus";
    return out;
  }
  out.place = placeOf(app.get());
  reading.roles = true;
  reading.names = true;
  reading.enter = [](const TreeElement& e) { return e.depth == 0 || showingAndVisible(e); };
  out.tree = readTree(out.place.connection, out.place.bus, out.place.path, 0, reading);
  return out;
}

// What a screen reader says of a tree's element read with its details, and where it lies.
AccessibleElement accessibleOf(const TreeElement& e) {
  AccessibleElement out;
  out.role = e.role;
  out.name = e.name;
  out.enabled = e.has(ATSPI_STATE_ENABLED) && e.has(ATSPI_STATE_SENSITIVE);
  out.checked = e.has(ATSPI_STATE_CHECKED);
  out.x = e.x;
  out.y = e.y;
  out.width = e.width;
  out.height = e.height;
  return out;
}

// The element `e` of a tree, read again with its details.
std::optional<AccessibleElement> describedAgain(const BusPlace& place, const TreeElement& e) {
  const std::vector<TreeElement> one = readTree(
      place.connection, e.bus, e.path, e.depth,
      TreeReading{.roles = true, .names = true, .details = true, .enter = [](const TreeElement&) { return false; }});
  if (one.empty()) return std::nullopt;
  return accessibleOf(one.front());
}

// The first showing element at or below entry `from` of `tree` (depth first) that `wanted` takes.
std::optional<std::size_t> firstShowing(const std::vector<TreeElement>& tree, std::size_t from,
                                        const std::function<bool(const TreeElement&)>& wanted) {
  for (const std::size_t at : depthFirst(tree, from)) {
    if (showingAndVisible(tree[at]) && wanted(tree[at])) return at;
  }
  return std::nullopt;
}

std::function<bool(const TreeElement&)> named(const std::string& name, const std::string& role) {
  return [name, role](const TreeElement& e) { return e.name == name && (role.empty() || e.role == role); };
}

// The first showing element named `name` (of `role`) below the first showing one named `within` (anywhere
// when `within` is empty); nullopt with `seen` saying what was there instead.
std::optional<std::size_t> findWithin(const std::vector<TreeElement>& tree, const std::string& name,
                                      const std::string& role, const std::string& within, std::string& seen) {
  if (tree.empty()) return std::nullopt;
  std::size_t scope = 0;
  if (!within.empty()) {
    const auto found = firstShowing(tree, 0, named(within, {}));
    if (!found) {
      seen = "no showing element named \"" + within + "\"";
      return std::nullopt;
    }
    scope = *found;
  }
  const auto target = firstShowing(tree, scope, named(name, role));
  if (!target) seen = "no showing " + (role.empty() ? std::string("element") : role) + " named \"" + name + "\"";
  return target;
}

void collectShown(AtspiAccessible* element, int depth, std::vector<std::string>& out) {
  const BusPlace place = placeOf(element);
  // The application itself is not "showing"; its windows and what they hold are.
  const auto shown = [](const TreeElement& e) { return e.depth == 0 || e.has(ATSPI_STATE_SHOWING); };
  const TreeReading reading{.names = true, .text = true, .enter = shown};
  const std::vector<TreeElement> tree = readTree(place.connection, place.bus, place.path, depth, reading);
  const auto add = [&out](const std::string& text) {
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  };
  for (const std::size_t at : depthFirst(tree)) {
    const TreeElement& e = tree[at];
    if (e.depth == 0 || !shown(e)) continue;
    add(e.name);
    add(e.description);
    add(e.text);
  }
}

}  // namespace

std::vector<std::string> shownTexts(const TestDesktop& desktop, int pid) {
  ensureInitialised(desktop);
  std::vector<std::string> out;
  const Element app = applicationOf(pid);
  if (app) collectShown(app.get(), 0, out);
  return out;
}

std::vector<std::string> shownTextsIn(const TestDesktop& desktop, int pid, const std::string& windowPrefix) {
  ensureInitialised(desktop);
  std::vector<std::string> out;
  const Element app = applicationOf(pid);
  if (!app) return out;
  const gint windows = atspi_accessible_get_child_count(app.get(), nullptr);
  for (gint i = 0; i < windows; ++i) {
    Element window(atspi_accessible_get_child_at_index(app.get(), i, nullptr));
    if (window && takeString(atspi_accessible_get_name(window.get(), nullptr)).starts_with(windowPrefix)) {
      collectShown(window.get(), 1, out);
    }
  }
  return out;
}

std::optional<AccessibleElement> shownElementIn(const TestDesktop& desktop, int pid, const std::string& windowPrefix,
                                                const std::string& namePrefix, const std::string& role) {
  ensureInitialised(desktop);
  const Element app = applicationOf(pid);
  if (!app) return std::nullopt;
  const BusPlace place = placeOf(app.get());
  // The windows named so, and what shows in them; nothing else. Read in a few exchanges: a notice that stays
  // six seconds is still there when a starved machine has read the window.
  const auto enter = [&windowPrefix](const TreeElement& e) {
    return e.depth == 0 || (showingAndVisible(e) && (e.depth > 1 || e.name.starts_with(windowPrefix)));
  };
  const std::vector<TreeElement> tree =
      readTree(place.connection, place.bus, place.path, 0, TreeReading{.roles = true, .names = true, .enter = enter});
  if (tree.empty()) return std::nullopt;
  for (const std::size_t window : tree.front().children) {
    if (!tree[window].name.starts_with(windowPrefix)) continue;
    const auto found = firstShowing(tree, window, [&](const TreeElement& e) {
      return e.name.starts_with(namePrefix) && (role.empty() || e.role == role);
    });
    if (found) return describedAgain(place, tree[*found]);
  }
  return std::nullopt;
}

std::vector<std::string> settledTexts(const TestDesktop& desktop, int pid) {
  auto last = shownTexts(desktop, pid);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto now = shownTexts(desktop, pid);
    if (now == last) return now;
    last = std::move(now);
  }
  return last;
}

std::optional<WalkedElement> focusedElement(const TestDesktop& desktop, int pid) {
  ensureInitialised(desktop);
  const Element app = applicationOf(pid);
  if (!app) return std::nullopt;
  // The showing elements' states, then the first focused one met going down, read in full.
  const BusPlace place = placeOf(app.get());
  const auto shown = [](const TreeElement& e) { return e.depth == 0 || showingAndVisible(e); };
  const std::vector<TreeElement> tree =
      readTree(place.connection, place.bus, place.path, 0, TreeReading{.enter = shown});
  for (const std::size_t at : depthFirst(tree)) {
    const TreeElement& e = tree[at];
    if (!shown(e) || !e.has(ATSPI_STATE_FOCUSED)) continue;
    const std::vector<TreeElement> one = readTree(
        place.connection, e.bus, e.path, e.depth,
        TreeReading{.roles = true, .names = true, .details = true, .enter = [](const TreeElement&) { return false; }});
    if (one.empty()) return std::nullopt;
    return walkedOf(one.front(), "");
  }
  return std::nullopt;
}

Awaited setAccessibleText(const TestDesktop& desktop, int pid, const std::string& within, const std::string& role,
                          const std::string& namePrefix, const std::string& text) {
  ensureInitialised(desktop);
  // The showing editable element, read with its text; nullopt with `seen` saying what was there instead.
  const auto find = [&](ShownTree& shown, std::string& seen) -> std::optional<std::size_t> {
    shown = readShown(pid, TreeReading{.text = true}, seen);
    if (shown.tree.empty()) return std::nullopt;
    const auto scope = firstShowing(shown.tree, 0, named(within, {}));
    if (!scope) {
      seen = "no showing element named \"" + within + "\"";
      return std::nullopt;
    }
    const auto target = firstShowing(shown.tree, *scope, [&](const TreeElement& e) {
      return e.role == role && e.name.starts_with(namePrefix) && e.hasInterface("org.a11y.atspi.EditableText");
    });
    if (!target) seen = "no showing editable " + role + " named \"" + namePrefix + "…\"";
    return target;
  };
  return actUntil(
      "the " + role + " \"" + namePrefix + "…\" in \"" + within + "\" to hold \"" + text + "\"",
      [&] {
        ShownTree shown;
        std::string seen;
        const auto target = find(shown, seen);
        return target && setTextContents(shown.place.connection, shown.tree[*target], text);
      },
      [&] {
        Look look;
        ShownTree shown;
        const auto target = find(shown, look.seen);
        if (!target) return look;
        const TreeElement& e = shown.tree[*target];
        if (!e.hasInterface("org.a11y.atspi.Text")) return Look{false, "the element has no text"};
        return Look{e.text == text, "it holds \"" + e.text + "\""};
      });
}

std::vector<WalkedElement> walkApplication(const TestDesktop& desktop, int pid) {
  ensureInitialised(desktop);
  std::vector<WalkedElement> out;
  const Element app = applicationOf(pid);
  if (!app) return out;
  walk(app.get(), "", 0, out);
  return out;
}

namespace {

// What an action on an element of `role` is seen to do on the element itself. A push button's effect is the
// application's answer, which its caller awaits.
enum class ActionEffect { answered, selects, checks, toggles };

ActionEffect effectOf(const std::string& role) {
  // A list item or a menu item is gone once it has done its work: only the caller knows what it did.
  if (role == "page tab") return ActionEffect::selects;
  if (role == "radio button" || role == "radio menu item") return ActionEffect::checks;
  if (role == "check box" || role == "toggle button" || role == "check menu item" || role == "switch") {
    return ActionEffect::toggles;
  }
  return ActionEffect::answered;
}

}  // namespace

Awaited doAccessibleAction(const TestDesktop& desktop, int pid, const std::string& name, const std::string& role,
                           const std::string& within) {
  ensureInitialised(desktop);
  const ActionEffect effect = effectOf(role);
  std::string awaited = (role.empty() ? std::string("an element") : role) + " \"" + name + "\"";
  if (!within.empty()) awaited += " in \"" + within + "\"";
  switch (effect) {
    case ActionEffect::answered:
      awaited += " to take its action";
      break;
    case ActionEffect::selects:
      awaited += " to be selected by its action";
      break;
    case ActionEffect::checks:
      awaited += " to be checked by its action";
      break;
    case ActionEffect::toggles:
      awaited += " to change its checked state by its action";
      break;
  }
  std::optional<bool> checkedBefore;
  bool called = false;  // a toggle called once is never called again: a late effect would be undone
  std::string refused;  // why the last call was not taken
  return actUntil(
      awaited,
      [&] {
        if (effect == ActionEffect::toggles && called) return true;
        const ShownTree shown = readShown(pid, {}, refused);
        const auto target = findWithin(shown.tree, name, role, within, refused);
        if (!target) return false;
        if (!checkedBefore) checkedBefore = shown.tree[*target].has(ATSPI_STATE_CHECKED);
        if (!doFirstAction(shown.place.connection, shown.tree[*target], refused)) return false;
        called = true;
        return true;
      },
      [&]() -> Look {
        if (called && effect == ActionEffect::answered) return {true, {}};
        Look look;
        const ShownTree shown = readShown(pid, {}, look.seen);
        const auto found = findWithin(shown.tree, name, role, within, look.seen);
        if (!called) {
          if (look.seen.empty()) look.seen = refused.empty() ? "the action not yet taken" : refused;
          return look;
        }
        if (!found) return look;
        const TreeElement& target = shown.tree[*found];
        switch (effect) {
          case ActionEffect::selects:
            look.done = target.has(ATSPI_STATE_SELECTED);
            look.seen = "not selected";
            break;
          case ActionEffect::checks:
            look.done = target.has(ATSPI_STATE_CHECKED);
            look.seen = "not checked";
            break;
          default:
            look.done = target.has(ATSPI_STATE_CHECKED) != checkedBefore.value_or(false);
            look.seen = std::string("still ") + (checkedBefore.value_or(false) ? "checked" : "unchecked");
            break;
        }
        return look;
      });
}

std::optional<AccessibleElement> elementNamed(const TestDesktop& desktop, int pid, const std::string& name,
                                              const std::string& role) {
  ensureInitialised(desktop);
  const Element app = applicationOf(pid);
  if (!app) return std::nullopt;
  return searchNamed(app.get(), name, role, 0);
}

std::optional<AccessibleElement> shownElementNamed(const TestDesktop& desktop, int pid, const std::string& name,
                                                   const std::string& role) {
  ensureInitialised(desktop);
  std::string seen;
  const ShownTree shown = readShown(pid, TreeReading{.details = true}, seen);
  const auto found = findWithin(shown.tree, name, role, {}, seen);
  if (!found) return std::nullopt;
  return accessibleOf(shown.tree[*found]);
}

std::optional<FocusedText> focusedEditableText(const TestDesktop& desktop, int pid) {
  ensureInitialised(desktop);
  const Element app = applicationOf(pid);
  if (!app) return std::nullopt;
  return search(app.get(), 0);
}

struct AnnouncementListener::State {
  AtspiEventListener* listener = nullptr;
  bool registered = false;
  bool readSources = true;
  std::vector<HeardAnnouncement> heard;

  static void arrived(AtspiEvent* event, void* data) {
    auto* self = static_cast<State*>(data);
    HeardAnnouncement one;
    if (G_VALUE_HOLDS_STRING(&event->any_data)) one.text = g_value_get_string(&event->any_data);
    if (event->source != nullptr && self->readSources) {
      one.pid = static_cast<int>(atspi_accessible_get_process_id(event->source, nullptr));
      one.role = takeString(atspi_accessible_get_role_name(event->source, nullptr));
      one.name = takeString(atspi_accessible_get_name(event->source, nullptr));
    }
    self->heard.push_back(std::move(one));
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }
};

AnnouncementListener::AnnouncementListener(const TestDesktop& desktop, bool readSources)
    : state_(std::make_unique<State>()) {
  ensureInitialised(desktop);
  state_->readSources = readSources;
  state_->listener = atspi_event_listener_new(&State::arrived, state_.get(), nullptr);
  state_->registered = atspi_event_listener_register(state_->listener, "object:announcement", nullptr);
}

AnnouncementListener::~AnnouncementListener() {
  if (state_->registered) atspi_event_listener_deregister(state_->listener, "object:announcement", nullptr);
  g_object_unref(state_->listener);
}

bool AnnouncementListener::listening() const { return state_->registered; }

bool AnnouncementListener::waitFor(const std::function<bool(const std::vector<HeardAnnouncement>&)>& done,
                                   std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done(state_->heard)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(20000);
  }
  return true;
}

const std::vector<HeardAnnouncement>& AnnouncementListener::heard() const { return state_->heard; }

struct FocusListener::State {
  AtspiEventListener* listener = nullptr;
  bool registered = false;
  std::vector<Element> focused;  // the elements that took the focus, in order

  static void arrived(AtspiEvent* event, void* data) {
    auto* self = static_cast<State*>(data);
    // detail1 is 1 when the state was gained, 0 when it was lost.
    if (event->source != nullptr && event->detail1 == 1) {
      self->focused.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }
};

FocusListener::FocusListener(const TestDesktop& desktop) : state_(std::make_unique<State>()) {
  ensureInitialised(desktop);
  state_->listener = atspi_event_listener_new(&State::arrived, state_.get(), nullptr);
  state_->registered = atspi_event_listener_register(state_->listener, "object:state-changed:focused", nullptr);
}

FocusListener::~FocusListener() {
  if (state_->registered) {
    atspi_event_listener_deregister(state_->listener, "object:state-changed:focused", nullptr);
  }
  g_object_unref(state_->listener);
}

bool FocusListener::listening() const { return state_->registered; }

std::vector<WalkedElement> FocusListener::walkFocusedParent(int pid, const std::string& role,
                                                            std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  AtspiAccessible* found = nullptr;
  std::size_t looked = 0;
  while (found == nullptr) {
    for (; looked < state_->focused.size() && found == nullptr; ++looked) {
      AtspiAccessible* element = state_->focused[looked].get();
      if (static_cast<int>(atspi_accessible_get_process_id(element, nullptr)) != pid) continue;
      if (takeString(atspi_accessible_get_role_name(element, nullptr)).find(role) != std::string::npos) {
        found = element;
      }
    }
    if (found != nullptr) break;
    if (std::chrono::steady_clock::now() >= until) return {};
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(20000);
  }
  // Read afresh, as applicationOf() does: no loop of this process takes the application's other events in.
  if (Element app{atspi_accessible_get_application(found, nullptr)}) {
    atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
    atspi_accessible_clear_cache(app.get());
  }
  Element parent(atspi_accessible_get_parent(found, nullptr));
  std::vector<WalkedElement> out;
  if (parent) walk(parent.get(), "", 0, out);
  return out;
}

}  // namespace quindle::testsupport
