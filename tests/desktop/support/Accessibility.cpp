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

// One element as a walk meets it, its children counted but not read.
WalkedElement readElement(AtspiAccessible* element, const std::string& path, int depth) {
  WalkedElement e;
  e.role = takeString(atspi_accessible_get_role_name(element, nullptr));
  e.name = takeString(atspi_accessible_get_name(element, nullptr));
  e.description = takeString(atspi_accessible_get_description(element, nullptr));
  e.path = path + " / " + e.role + " \"" + e.name + "\"";
  e.depth = depth;
  if (AtspiStateSet* states = atspi_accessible_get_state_set(element)) {
    e.showing =
        atspi_state_set_contains(states, ATSPI_STATE_SHOWING) && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    e.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) &&
                atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
    e.checkable = atspi_state_set_contains(states, ATSPI_STATE_CHECKABLE);
    e.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    e.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
    e.focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
    e.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    e.busy = atspi_state_set_contains(states, ATSPI_STATE_BUSY);
    g_object_unref(states);
  }
  if (AtspiComponent* component = atspi_accessible_get_component_iface(element)) {
    if (AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      e.x = extents->x;
      e.y = extents->y;
      e.width = extents->width;
      e.height = extents->height;
      g_free(extents);
    }
    g_object_unref(component);
  }
  if (AtspiAction* action = atspi_accessible_get_action_iface(element)) {
    const gint n = atspi_action_get_n_actions(action, nullptr);
    for (gint i = 0; i < n; ++i) e.actions.push_back(takeString(atspi_action_get_action_name(action, i, nullptr)));
    g_object_unref(action);
  }
  if (AtspiValue* value = atspi_accessible_get_value_iface(element)) {
    e.value = atspi_value_get_current_value(value, nullptr);
    g_object_unref(value);
  }
  const gint children = atspi_accessible_get_child_count(element, nullptr);
  e.children = children < 0 ? 0 : children;
  return e;
}

void walk(AtspiAccessible* element, const std::string& path, int depth, std::vector<WalkedElement>& out) {
  if (depth > 40 || out.size() > 20000) return;
  WalkedElement e = readElement(element, path, depth);
  const int children = e.children;
  const std::string below = e.path;
  // What lies below an element that does not show cannot show either (a page of a tab widget not chosen, a
  // window closed), and is most of a window with pages: it is named but not entered, where each element read
  // costs the application under test several bus round trips it answers one by one.
  const bool enter = depth == 0 || e.showing;
  out.push_back(std::move(e));
  if (!enter) return;
  for (gint i = 0; i < children; ++i) {
    Element child(atspi_accessible_get_child_at_index(element, i, nullptr));
    if (child) walk(child.get(), below, depth + 1, out);
  }
}

bool shows(AtspiAccessible* element) {
  AtspiStateSet* states = atspi_accessible_get_state_set(element);
  if (states == nullptr) return false;
  const bool yes =
      atspi_state_set_contains(states, ATSPI_STATE_SHOWING) && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
  g_object_unref(states);
  return yes;
}

// The first showing element named `name` (of `role`) at or below `element`, with a reference of its own. A
// branch that does not show is not entered: nothing below it shows (the application itself, at depth 0, is
// never showing, its windows are).
Element findShowing(AtspiAccessible* element, const std::string& name, const std::string& role, int depth) {
  if (depth > 40) return nullptr;
  const bool showing = shows(element);
  if (depth > 0 && !showing) return nullptr;
  if (showing && takeString(atspi_accessible_get_name(element, nullptr)) == name &&
      (role.empty() || takeString(atspi_accessible_get_role_name(element, nullptr)) == role)) {
    return Element(static_cast<AtspiAccessible*>(g_object_ref(element)));
  }
  const gint children = atspi_accessible_get_child_count(element, nullptr);
  for (gint i = 0; i < children; ++i) {
    Element child(atspi_accessible_get_child_at_index(element, i, nullptr));
    if (!child) continue;
    if (Element found = findShowing(child.get(), name, role, depth + 1)) return found;
  }
  return nullptr;
}

// The first showing element of `role` whose name begins with `prefix` and that has editable text.
Element findEditable(AtspiAccessible* element, const std::string& role, const std::string& prefix, int depth) {
  if (depth > 40) return nullptr;
  const bool showing = shows(element);
  if (depth > 0 && !showing) return nullptr;
  if (showing && takeString(atspi_accessible_get_role_name(element, nullptr)) == role &&
      takeString(atspi_accessible_get_name(element, nullptr)).rfind(prefix, 0) == 0) {
    if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(element)) {
      g_object_unref(editable);
      return Element(static_cast<AtspiAccessible*>(g_object_ref(element)));
    }
  }
  const gint children = atspi_accessible_get_child_count(element, nullptr);
  for (gint i = 0; i < children; ++i) {
    Element child(atspi_accessible_get_child_at_index(element, i, nullptr));
    if (!child) continue;
    if (Element found = findEditable(child.get(), role, prefix, depth + 1)) return found;
  }
  return nullptr;
}

void collectShown(AtspiAccessible* element, int depth, std::vector<std::string>& out) {
  if (depth > 40) return;
  AtspiStateSet* states = atspi_accessible_get_state_set(element);
  const bool showing = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  if (states != nullptr) g_object_unref(states);
  // The application itself is not "showing"; its windows and what they hold are.
  if (depth > 0 && !showing) return;
  const auto add = [&out](std::string text) {
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  };
  if (depth > 0) {
    add(takeString(atspi_accessible_get_name(element, nullptr)));
    add(takeString(atspi_accessible_get_description(element, nullptr)));
    if (AtspiText* text = atspi_accessible_get_text_iface(element)) {
      add(takeString(atspi_text_get_text(text, 0, -1, nullptr)));
      g_object_unref(text);
    }
  }
  const gint children = atspi_accessible_get_child_count(element, nullptr);
  for (gint i = 0; i < children; ++i) {
    Element child(atspi_accessible_get_child_at_index(element, i, nullptr));
    if (child) collectShown(child.get(), depth + 1, out);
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
  std::function<std::optional<AccessibleElement>(AtspiAccessible*, int)> search =
      [&](AtspiAccessible* element, int depth) -> std::optional<AccessibleElement> {
    if (depth > 40 || !shows(element)) return std::nullopt;
    std::string name = takeString(atspi_accessible_get_name(element, nullptr));
    if (name.starts_with(namePrefix) &&
        (role.empty() || takeString(atspi_accessible_get_role_name(element, nullptr)) == role)) {
      return describe(element, std::move(name));
    }
    const gint children = atspi_accessible_get_child_count(element, nullptr);
    for (gint i = 0; i < children; ++i) {
      Element child(atspi_accessible_get_child_at_index(element, i, nullptr));
      if (!child) continue;
      if (auto found = search(child.get(), depth + 1)) return found;
    }
    return std::nullopt;
  };
  const gint windows = atspi_accessible_get_child_count(app.get(), nullptr);
  for (gint i = 0; i < windows; ++i) {
    Element window(atspi_accessible_get_child_at_index(app.get(), i, nullptr));
    if (!window || !takeString(atspi_accessible_get_name(window.get(), nullptr)).starts_with(windowPrefix)) continue;
    if (auto found = search(window.get(), 1)) return found;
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
  std::function<std::optional<WalkedElement>(AtspiAccessible*, int)> search =
      [&](AtspiAccessible* element, int depth) -> std::optional<WalkedElement> {
    if (depth > 40) return std::nullopt;
    if (depth > 0 && !shows(element)) return std::nullopt;
    if (focused(element)) return readElement(element, "", depth);
    const gint children = atspi_accessible_get_child_count(element, nullptr);
    for (gint i = 0; i < children; ++i) {
      Element child(atspi_accessible_get_child_at_index(element, i, nullptr));
      if (!child) continue;
      if (auto found = search(child.get(), depth + 1)) return found;
    }
    return std::nullopt;
  };
  return search(app.get(), 0);
}

Awaited setAccessibleText(const TestDesktop& desktop, int pid, const std::string& within, const std::string& role,
                          const std::string& namePrefix, const std::string& text) {
  ensureInitialised(desktop);
  const auto find = [&](std::string& seen) -> Element {
    const Element app = applicationOf(pid);
    if (!app) {
      seen = "process " + std::to_string(pid) + " is not on the accessibility bus";
      return nullptr;
    }
    const Element scope = findShowing(app.get(), within, {}, 0);
    if (!scope) {
      seen = "no showing element named \"" + within + "\"";
      return nullptr;
    }
    Element target = findEditable(scope.get(), role, namePrefix, 0);
    if (!target) seen = "no showing editable " + role + " named \"" + namePrefix + "…\"";
    return target;
  };
  return actUntil(
      "the " + role + " \"" + namePrefix + "…\" in \"" + within + "\" to hold \"" + text + "\"",
      [&] {
        std::string seen;
        const Element target = find(seen);
        if (!target) return false;
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(target.get());
        if (editable == nullptr) return false;
        GError* error = nullptr;
        const bool done = atspi_editable_text_set_text_contents(editable, text.c_str(), &error);
        if (error != nullptr) g_error_free(error);
        g_object_unref(editable);
        return done;
      },
      [&] {
        Look look;
        const Element target = find(look.seen);
        if (!target) return look;
        AtspiText* iface = atspi_accessible_get_text_iface(target.get());
        if (iface == nullptr) return Look{false, "the element has no text"};
        const std::string now = takeString(atspi_text_get_text(iface, 0, -1, nullptr));
        g_object_unref(iface);
        return Look{now == text, "it holds \"" + now + "\""};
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

bool hasState(AtspiAccessible* element, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(element);
  if (states == nullptr) return false;
  const bool yes = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return yes;
}

// The first showing element named `name` (of `role`) below the first showing one named `within`, as the
// application shows it now; nullptr with `seen` saying what was there instead.
Element findActionTarget(int pid, const std::string& name, const std::string& role, const std::string& within,
                         std::string& seen) {
  const Element app = applicationOf(pid);
  if (!app) {
    seen = "process " + std::to_string(pid) + " is not on the accessibility bus";
    return nullptr;
  }
  const Element scope = within.empty() ? Element(static_cast<AtspiAccessible*>(g_object_ref(app.get())))
                                       : findShowing(app.get(), within, {}, 0);
  if (!scope) {
    seen = "no showing element named \"" + within + "\"";
    return nullptr;
  }
  Element target = findShowing(scope.get(), name, role, 0);
  if (!target) seen = "no showing " + (role.empty() ? std::string("element") : role) + " named \"" + name + "\"";
  return target;
}

// Calls the element's first action; false with `seen` saying why when it has none or the bus refused.
bool callFirstAction(AtspiAccessible* element, std::string& seen) {
  AtspiAction* action = atspi_accessible_get_action_iface(element);
  if (action == nullptr) {
    seen = "the element has no action";
    return false;
  }
  GError* error = nullptr;
  const bool any = atspi_action_get_n_actions(action, nullptr) > 0;
  const bool done = any && atspi_action_do_action(action, 0, &error);
  if (!any) seen = "the element has no action";
  if (error != nullptr) {
    seen = std::string("the bus refused the action: ") + error->message;
    g_error_free(error);
  }
  g_object_unref(action);
  return done;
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
        const Element target = findActionTarget(pid, name, role, within, refused);
        if (!target) return false;
        if (!checkedBefore) checkedBefore = hasState(target.get(), ATSPI_STATE_CHECKED);
        if (!callFirstAction(target.get(), refused)) return false;
        called = true;
        return true;
      },
      [&]() -> Look {
        if (called && effect == ActionEffect::answered) return {true, {}};
        Look look;
        const Element target = findActionTarget(pid, name, role, within, look.seen);
        if (!called) {
          if (look.seen.empty()) look.seen = refused.empty() ? "the action not yet taken" : refused;
          return look;
        }
        if (!target) return look;
        switch (effect) {
          case ActionEffect::selects:
            look.done = hasState(target.get(), ATSPI_STATE_SELECTED);
            look.seen = "not selected";
            break;
          case ActionEffect::checks:
            look.done = hasState(target.get(), ATSPI_STATE_CHECKED);
            look.seen = "not checked";
            break;
          default:
            look.done = hasState(target.get(), ATSPI_STATE_CHECKED) != checkedBefore.value_or(false);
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
  const Element app = applicationOf(pid);
  if (!app) return std::nullopt;
  const Element found = findShowing(app.get(), name, role, 0);
  if (!found) return std::nullopt;
  return describe(found.get(), name);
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
