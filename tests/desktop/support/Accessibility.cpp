#include "tests/desktop/support/Accessibility.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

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

std::optional<AccessibleElement> searchNamed(AtspiAccessible* element, const std::string& name, const std::string& role,
                                             int depth) {
  if (depth > 30) return std::nullopt;
  if (takeString(atspi_accessible_get_name(element, nullptr)) == name &&
      (role.empty() || takeString(atspi_accessible_get_role_name(element, nullptr)) == role)) {
    AccessibleElement found;
    found.role = takeString(atspi_accessible_get_role_name(element, nullptr));
    found.name = name;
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

void walk(AtspiAccessible* element, const std::string& path, int depth, std::vector<WalkedElement>& out) {
  if (depth > 40 || out.size() > 20000) return;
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
  const std::string below = e.path;
  out.push_back(std::move(e));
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

// The first showing element named `name` (of `role`) at or below `element`, with a reference of its own.
Element findShowing(AtspiAccessible* element, const std::string& name, const std::string& role, int depth) {
  if (depth > 40) return nullptr;
  if (takeString(atspi_accessible_get_name(element, nullptr)) == name &&
      (role.empty() || takeString(atspi_accessible_get_role_name(element, nullptr)) == role) && shows(element)) {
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
  if (takeString(atspi_accessible_get_role_name(element, nullptr)) == role &&
      takeString(atspi_accessible_get_name(element, nullptr)).rfind(prefix, 0) == 0 && shows(element)) {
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

std::optional<WalkedElement> focusedElement(const TestDesktop& desktop, int pid) {
  ensureInitialised(desktop);
  const Element app = applicationOf(pid);
  if (!app) return std::nullopt;
  std::function<std::optional<WalkedElement>(AtspiAccessible*, int)> search =
      [&](AtspiAccessible* element, int depth) -> std::optional<WalkedElement> {
    if (depth > 40) return std::nullopt;
    if (depth > 0 && !shows(element)) return std::nullopt;
    if (focused(element)) {
      std::vector<WalkedElement> one;
      walk(element, "", depth, one);
      if (!one.empty()) return one.front();
    }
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

bool setAccessibleText(const TestDesktop& desktop, int pid, const std::string& within, const std::string& role,
                       const std::string& namePrefix, const std::string& text) {
  ensureInitialised(desktop);
  const Element app = applicationOf(pid);
  if (!app) return false;
  const Element scope = findShowing(app.get(), within, {}, 0);
  if (!scope) return false;
  const Element target = findEditable(scope.get(), role, namePrefix, 0);
  if (!target) return false;
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(target.get());
  if (editable == nullptr) return false;
  GError* error = nullptr;
  const bool done = atspi_editable_text_set_text_contents(editable, text.c_str(), &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(editable);
  return done;
}

std::vector<WalkedElement> walkApplication(const TestDesktop& desktop, int pid) {
  ensureInitialised(desktop);
  std::vector<WalkedElement> out;
  const Element app = applicationOf(pid);
  if (!app) return out;
  walk(app.get(), "", 0, out);
  return out;
}

bool doAccessibleAction(const TestDesktop& desktop, int pid, const std::string& name, const std::string& role,
                        const std::string& within) {
  ensureInitialised(desktop);
  const Element app = applicationOf(pid);
  if (!app) return false;
  Element scope = within.empty() ? Element(static_cast<AtspiAccessible*>(g_object_ref(app.get())))
                                 : findShowing(app.get(), within, {}, 0);
  if (!scope) return false;
  const Element target = findShowing(scope.get(), name, role, 0);
  if (!target) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(target.get());
  if (action == nullptr) return false;
  GError* error = nullptr;
  const bool done = atspi_action_get_n_actions(action, nullptr) > 0 && atspi_action_do_action(action, 0, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(action);
  return done;
}

std::optional<AccessibleElement> elementNamed(const TestDesktop& desktop, int pid, const std::string& name,
                                              const std::string& role) {
  ensureInitialised(desktop);
  const Element app = applicationOf(pid);
  if (!app) return std::nullopt;
  return searchNamed(app.get(), name, role, 0);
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

}  // namespace quindle::testsupport
