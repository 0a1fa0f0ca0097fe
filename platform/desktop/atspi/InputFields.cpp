#include "platform/desktop/atspi/InputFields.h"

#include <gio/gio.h>

#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/atspi/BusConnection.h"
#include "platform/desktop/atspi/FocusClass.h"
#include "platform/desktop/atspi/TextAreaSearch.h"

namespace quindle::platform::desktop::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// AtspiStateType numbers, fixed by the bus protocol.
constexpr unsigned kStateActive = 1;
constexpr unsigned kStateDefunct = 6;
constexpr unsigned kStateEditable = 7;
constexpr unsigned kStateMultiLine = 17;
constexpr unsigned kStateShowing = 25;
constexpr unsigned kStateManagesDescendants = 31;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr unsigned kScreenCoordinates = 0;

// One call that returns by `deadline`, whatever the other side does; nothing when it failed.
Variant call(const Connection& c, const FieldRef& to, const char* interface, const char* method, GVariant* parameters,
             const char* replyType, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0 || !c) {
    // The call never takes the floating parameters: let go of them here.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(c.get(), to.bus.c_str(), to.path.c_str(), interface, method, parameters,
                                  replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(left), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return Variant(reply);
}

std::vector<FieldRef> childrenOf(const Connection& c, const FieldRef& of, Clock::time_point deadline) {
  std::vector<FieldRef> out;
  const Variant reply = call(c, of, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
  if (!reply) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a(so))", &iter);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
    // "/org/a11y/atspi/null" stands for no element.
    if (std::string_view(path) != "/org/a11y/atspi/null") out.push_back({name, path});
  }
  g_variant_iter_free(iter);
  return out;
}

struct States {
  guint32 words[2] = {0, 0};
  [[nodiscard]] bool has(unsigned state) const { return ((words[state / 32] >> (state % 32)) & 1U) != 0; }
};

std::optional<States> statesOf(const Connection& c, const FieldRef& of, Clock::time_point deadline) {
  const Variant reply = call(c, of, kAccessible, "GetState", nullptr, "(au)", deadline);
  if (!reply) return std::nullopt;
  States s;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(au)", &iter);
  guint32 word = 0;
  for (std::size_t i = 0; g_variant_iter_next(iter, "u", &word); ++i) {
    if (i < 2) s.words[i] = word;
  }
  g_variant_iter_free(iter);
  return s;
}

std::optional<std::string> nameOf(const Connection& c, const FieldRef& of, Clock::time_point deadline) {
  const Variant reply = call(c, of, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", kAccessible, "Name"), "(v)", deadline);
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  std::optional<std::string> out;
  if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING))
    out = g_variant_get_string(boxed, nullptr);
  if (boxed != nullptr) g_variant_unref(boxed);
  return out;
}

}  // namespace

struct InputFields::Buses {
  Connection session;
  Connection accessibility;
  // The process of each application's bus name: a unique name keeps its process for life.
  std::map<std::string, int, std::less<>> processes;
};

InputFields::InputFields(std::string sessionBus) : sessionBus_(std::move(sessionBus)) {}

InputFields::~InputFields() = default;

bool InputFields::connected(Clock::time_point deadline) {
  if (buses_ && (g_dbus_connection_is_closed(buses_->accessibility.get()) != 0)) buses_.reset();
  if (buses_) return true;
  auto buses = std::make_unique<Buses>();
  buses->session = connect(sessionBus_);
  if (!buses->session) return false;
  const Variant address =
      call(buses->session, {"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", nullptr, "(s)", deadline);
  if (!address) return false;
  const gchar* text = nullptr;
  g_variant_get(address.get(), "(&s)", &text);
  buses->accessibility = connect(text != nullptr ? text : "");
  if (!buses->accessibility) return false;
  buses_ = std::move(buses);
  return true;
}

std::optional<FieldRef> InputFields::find(int pid, const std::optional<std::string>& mainTitle,
                                          std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  if (pid <= 0 || !connected(deadline)) return std::nullopt;
  const Connection bus = buses_->accessibility;

  std::optional<FieldRef> app;
  for (FieldRef& candidate :
       childrenOf(bus, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, deadline)) {
    auto known = buses_->processes.find(candidate.bus);
    if (known == buses_->processes.end()) {
      const Variant owner =
          call(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", candidate.bus.c_str()), "(u)", deadline);
      if (!owner) continue;
      guint32 ownerPid = 0;
      g_variant_get(owner.get(), "(u)", &ownerPid);
      known = buses_->processes.emplace(candidate.bus, static_cast<int>(ownerPid)).first;
    }
    if (known->second == pid) {
      app = std::move(candidate);
      break;
    }
  }
  if (!app) return std::nullopt;

  // The main window first, then the active one (the same window may come twice).
  std::vector<FieldRef> windows;
  std::optional<FieldRef> active;
  for (FieldRef& window : childrenOf(bus, *app, deadline)) {
    if (mainTitle && windows.empty() && nameOf(bus, window, deadline) == mainTitle) windows.push_back(window);
    if (!active) {
      if (const auto states = statesOf(bus, window, deadline); states && states->has(kStateActive)) active = window;
    }
  }
  if (active) windows.push_back(*active);

  const auto inspect = [&](const FieldRef& element) {
    Inspected seen;
    const auto states = statesOf(bus, element, deadline);
    if (!states || states->has(kStateDefunct)) return seen;
    const Variant role = call(bus, element, kAccessible, "GetRole", nullptr, "(u)", deadline);
    if (role) {
      guint32 number = 0;
      g_variant_get(role.get(), "(u)", &number);
      seen.textArea = states->has(kStateShowing) &&
                      axRoleOf(number, states->has(kStateMultiLine), states->has(kStateEditable)) == "AXTextArea";
    }
    // Nothing hidden can take the focus, and a container that manages its descendants (a long list or
    // table) holds items, not fields.
    seen.descend = states->has(kStateShowing) && !states->has(kStateManagesDescendants);
    return seen;
  };
  const auto children = [&](const FieldRef& element) { return childrenOf(bus, element, deadline); };
  for (const FieldRef& window : windows) {
    // A window is searched even when the toolkit does not call it showing.
    const auto inWindow = [&](const FieldRef& element) {
      if (element == window) return Inspected{false, true};
      return inspect(element);
    };
    if (auto found = findTextArea(window, 0, inWindow, children)) return found;
  }
  return std::nullopt;
}

bool InputFields::grabFocus(const FieldRef& field, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  if (!connected(deadline)) return false;
  const Variant reply = call(buses_->accessibility, field, kComponent, "GrabFocus", nullptr, "(b)", deadline);
  if (!reply) return false;
  gboolean took = FALSE;
  g_variant_get(reply.get(), "(b)", &took);
  return took != FALSE;
}

std::optional<FieldBox> InputFields::extents(const FieldRef& field, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  if (!connected(deadline)) return std::nullopt;
  const Variant reply = call(buses_->accessibility, field, kComponent, "GetExtents",
                             g_variant_new("(u)", kScreenCoordinates), "((iiii))", deadline);
  if (!reply) return std::nullopt;
  FieldBox box;
  g_variant_get(reply.get(), "((iiii))", &box.x, &box.y, &box.width, &box.height);
  return box;
}

}  // namespace quindle::platform::desktop::atspi
