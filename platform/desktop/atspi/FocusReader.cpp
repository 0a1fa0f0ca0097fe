#include "platform/desktop/atspi/FocusReader.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/desktop/atspi/BusConnection.h"

namespace quindle::platform::desktop::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// AtspiStateType numbers, fixed by the bus protocol.
constexpr unsigned kStateActive = 1;
constexpr unsigned kStateDefunct = 6;
constexpr unsigned kStateEditable = 7;
constexpr unsigned kStateFocused = 12;
constexpr unsigned kStateMultiLine = 17;
constexpr unsigned kStateShowing = 25;
constexpr unsigned kStateManagesDescendants = 31;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";

struct Reference {
  std::string name;
  std::string path;
};

enum class CallError { none, timedOut, closed, failed };

struct Reply {
  Variant value;
  CallError error = CallError::none;
};

// One call that returns by `deadline`, whatever the other side does.
Reply call(const Connection& c, const Reference& to, const char* interface, const char* method, GVariant* parameters,
           const char* replyType, Clock::time_point deadline, GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) {
    // The call never takes the floating parameters: let go of them here.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return {nullptr, CallError::timedOut};
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c.get(), to.name.c_str(), to.path.c_str(), interface, method,
                                                parameters, replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                                flags, static_cast<int>(left), nullptr, &error);
  Reply out{Variant(reply), CallError::none};
  if (error != nullptr) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      out.error = CallError::timedOut;
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
      out.error = CallError::closed;
    } else {
      out.error = CallError::failed;
    }
    g_error_free(error);
  } else if (!out.value) {
    out.error = CallError::failed;
  }
  return out;
}

struct States {
  guint32 words[2] = {0, 0};
  [[nodiscard]] bool has(unsigned state) const { return ((words[state / 32] >> (state % 32)) & 1U) != 0; }
};

std::optional<States> statesOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  States s;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.value.get(), "(au)", &iter);
  guint32 word = 0;
  for (std::size_t i = 0; g_variant_iter_next(iter, "u", &word); ++i) {
    if (i < 2) s.words[i] = word;
  }
  g_variant_iter_free(iter);
  return s;
}

std::vector<Reference> referencesOf(const Reply& reply) {
  std::vector<Reference> out;
  if (!reply.value) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.value.get(), "(a(so))", &iter);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
    // "/org/a11y/atspi/null" stands for no element.
    if (std::string_view(path) != "/org/a11y/atspi/null") out.push_back({name, path});
  }
  g_variant_iter_free(iter);
  return out;
}

FocusReading failed(int error) { return {FocusReading::Outcome::failed, {}, error}; }

FocusReading failedBy(CallError error) {
  return failed(error == CallError::timedOut ? kFocusTimedOut : kFocusBadAnswer);
}

}  // namespace

struct FocusReader::Buses {
  Connection session;
  Connection accessibility;
  // The process of each application's bus name: a unique name keeps its process for life.
  std::map<std::string, int, std::less<>> processes;
};

FocusReader::FocusReader(std::string sessionBus) : sessionBus_(std::move(sessionBus)) {}

FocusReader::~FocusReader() = default;

bool FocusReader::wake() {
  if (woken_) return true;
  const Connection session = buses_ && buses_->session ? buses_->session : connect(sessionBus_);
  if (!session) return false;
  // The bus launcher may be started for this: waking is what it is there for.
  const Reply reply = call(session, {"org.a11y.Bus", "/org/a11y/bus"}, "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                           Clock::now() + kLimit, G_DBUS_CALL_FLAGS_NONE);
  woken_ = reply.error == CallError::none;
  return woken_;
}

FocusReading FocusReader::read(int pid, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  if (pid <= 0) return failed(kFocusNoProcess);
  if (buses_ && (g_dbus_connection_is_closed(buses_->accessibility.get()) != 0)) buses_.reset();
  if (!buses_) {
    auto buses = std::make_unique<Buses>();
    buses->session = connect(sessionBus_);
    if (!buses->session) return failed(kFocusNoBus);
    const Reply address =
        call(buses->session, {"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", nullptr, "(s)", deadline);
    if (!address.value) return failed(address.error == CallError::timedOut ? kFocusTimedOut : kFocusNoBus);
    const gchar* text = nullptr;
    g_variant_get(address.value.get(), "(&s)", &text);
    buses->accessibility = connect(text != nullptr ? text : "");
    if (!buses->accessibility) return failed(kFocusNoBus);
    buses_ = std::move(buses);
  }
  const Connection& bus = buses_->accessibility;

  // The application of that process among those the registry knows.
  const Reply apps = call(bus, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, kAccessible,
                          "GetChildren", nullptr, "(a(so))", deadline);
  if (!apps.value) {
    if (apps.error == CallError::closed) buses_.reset();
    return failedBy(apps.error);
  }
  std::optional<Reference> app;
  for (Reference& candidate : referencesOf(apps)) {
    auto known = buses_->processes.find(candidate.name);
    if (known == buses_->processes.end()) {
      const Reply owner =
          call(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", candidate.name.c_str()), "(u)", deadline);
      if (owner.error == CallError::timedOut) return failed(kFocusTimedOut);
      if (!owner.value) continue;
      guint32 ownerPid = 0;
      g_variant_get(owner.value.get(), "(u)", &ownerPid);
      known = buses_->processes.emplace(candidate.name, static_cast<int>(ownerPid)).first;
    }
    if (known->second == pid) {
      app = std::move(candidate);
      break;
    }
  }
  if (!app) return failed(kFocusNotOnBus);

  // Its windows, the active ones first: the focus is in the window the user works in.
  const Reply windowsReply = call(bus, *app, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
  if (!windowsReply.value) return failedBy(windowsReply.error);
  struct Node {
    Reference ref;
    bool editableAbove = false;
    bool window = false;
  };
  std::vector<Node> active;
  std::vector<Node> others;
  for (Reference& window : referencesOf(windowsReply)) {
    const Reply state = call(bus, window, kAccessible, "GetState", nullptr, "(au)", deadline);
    if (state.error == CallError::timedOut) return failed(kFocusTimedOut);
    const auto states = statesOf(state);
    if (!states) continue;
    (states->has(kStateActive) ? active : others).push_back({std::move(window), false, true});
  }
  // Depth first, each window's first child first: the stack holds the windows in reverse.
  std::vector<Node> stack(others.rbegin(), others.rend());
  stack.insert(stack.end(), active.rbegin(), active.rend());
  while (!stack.empty()) {
    Node node = std::move(stack.back());
    stack.pop_back();
    const Reply state = call(bus, node.ref, kAccessible, "GetState", nullptr, "(au)", deadline);
    if (state.error == CallError::timedOut) return failed(kFocusTimedOut);
    const auto states = statesOf(state);
    if (!states || states->has(kStateDefunct)) continue;  // gone meanwhile
    const bool editable = states->has(kStateEditable);
    if (states->has(kStateFocused)) {
      FocusFacts facts;
      facts.role = "?";
      const Reply role = call(bus, node.ref, kAccessible, "GetRole", nullptr, "(u)", deadline);
      if (role.error == CallError::timedOut) return failed(kFocusTimedOut);
      if (role.value) {
        guint32 number = 0;
        g_variant_get(role.value.get(), "(u)", &number);
        facts.role = axRoleOf(number, states->has(kStateMultiLine), editable);
      }
      facts.editableAncestor = node.editableAbove || editable;
      facts.valueSettable = editable;
      if (!editable) {
        const Reply interfaces = call(bus, node.ref, kAccessible, "GetInterfaces", nullptr, "(as)", deadline);
        if (interfaces.error == CallError::timedOut) return failed(kFocusTimedOut);
        if (interfaces.value) {
          GVariantIter* iter = nullptr;
          g_variant_get(interfaces.value.get(), "(as)", &iter);
          const gchar* name = nullptr;
          while (g_variant_iter_next(iter, "&s", &name)) {
            if (std::string_view(name) == kEditableText) facts.valueSettable = true;
          }
          g_variant_iter_free(iter);
        }
      }
      return {FocusReading::Outcome::focused, std::move(facts), 0};
    }
    // Nothing hidden holds the focus, and a container that manages its descendants (a long list or
    // table) is focused itself rather than through one of its many children.
    if ((!node.window && !states->has(kStateShowing)) || states->has(kStateManagesDescendants)) continue;
    const Reply children = call(bus, node.ref, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
    if (children.error == CallError::timedOut) return failed(kFocusTimedOut);
    auto refs = referencesOf(children);
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
      stack.push_back({std::move(*it), node.editableAbove || editable, false});
    }
  }
  return {FocusReading::Outcome::nothingFocused, {}, 0};
}

}  // namespace quindle::platform::desktop::atspi
