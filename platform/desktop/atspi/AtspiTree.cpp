#include "platform/desktop/atspi/AtspiTree.h"

#include <gio/gio.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/desktop/atspi/BusConnection.h"

namespace quindle::platform::desktop::atspi {
namespace {

// AtspiStateType, fixed by the bus protocol.
constexpr unsigned kStateActive = 1;
constexpr unsigned kStateSelected = 23;
constexpr int kLookupTimeoutMs = 500;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

Variant call(const Connection& c, const std::string& name, const std::string& path, const char* interface,
             const char* method, GVariant* parameters, const char* replyType, int timeoutMs) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c.get(), name.c_str(), path.c_str(), interface, method, parameters,
                                                replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return Variant(reply);
}

struct Reference {
  std::string name;
  std::string path;
};

std::vector<Reference> childrenOf(const Connection& c, const Reference& of, int timeoutMs) {
  std::vector<Reference> out;
  const Variant reply =
      call(c, of.name, of.path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))", timeoutMs);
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

std::vector<unsigned> states(const Connection& c, const Reference& of, int timeoutMs) {
  std::vector<unsigned> words;
  const Variant reply = call(c, of.name, of.path, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)", timeoutMs);
  if (!reply) return words;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(au)", &iter);
  guint32 word = 0;
  while (g_variant_iter_next(iter, "u", &word)) words.push_back(word);
  g_variant_iter_free(iter);
  return words;
}

bool hasState(const std::vector<unsigned>& words, unsigned state) {
  const std::size_t word = state / 32;
  return word < words.size() && ((words[word] >> (state % 32)) & 1U) != 0;
}

class BusElement : public Element {
 public:
  BusElement(Connection c, Reference ref) : c_(std::move(c)), ref_(std::move(ref)) {}

  std::optional<ElementAttributes> read(std::chrono::milliseconds limit) override {
    const int ms = static_cast<int>(limit.count());
    // One property at a time: not every toolkit answers GetAll.
    ElementAttributes out;
    const auto name = property(ms, "Name");
    if (!name) return std::nullopt;
    out.title = name;
    out.description = property(ms, "Description");
    if (const Variant role =
            call(c_, ref_.name, ref_.path, "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)", ms)) {
      const gchar* name = nullptr;
      g_variant_get(role.get(), "(&s)", &name);
      out.role = name != nullptr ? name : "";
    }
    out.selected = hasState(states(c_, ref_, ms), kStateSelected);
    if (const Variant attributes =
            call(c_, ref_.name, ref_.path, "org.a11y.atspi.Accessible", "GetAttributes", nullptr, "(a{ss})", ms)) {
      GVariant* map = g_variant_get_child_value(attributes.get(), 0);
      const gchar* current = nullptr;
      if (g_variant_lookup(map, "current", "&s", &current) && current != nullptr) out.ariaCurrent = current;
      g_variant_unref(map);
    }
    // Screen coordinates (coordinate type 0), as the window's own position is read.
    if (const Variant extents = call(c_, ref_.name, ref_.path, "org.a11y.atspi.Component", "GetExtents",
                                     g_variant_new("(u)", 0U), "((iiii))", ms)) {
      gint32 x = 0;
      gint32 y = 0;
      gint32 w = 0;
      gint32 h = 0;
      g_variant_get(extents.get(), "((iiii))", &x, &y, &w, &h);
      out.position = Point{static_cast<double>(x), static_cast<double>(y)};
    }
    return out;
  }

  std::vector<std::unique_ptr<Element>> children(std::chrono::milliseconds limit) override {
    std::vector<std::unique_ptr<Element>> out;
    for (auto& child : childrenOf(c_, ref_, static_cast<int>(limit.count()))) {
      out.push_back(std::make_unique<BusElement>(c_, std::move(child)));
    }
    return out;
  }

  [[nodiscard]] std::optional<std::string> property(int ms, const char* key) const {
    const Variant reply = call(c_, ref_.name, ref_.path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.a11y.atspi.Accessible", key), "(v)", ms);
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    std::optional<std::string> out;
    if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) {
      out = g_variant_get_string(boxed, nullptr);
    }
    if (boxed != nullptr) g_variant_unref(boxed);
    return out;
  }

  [[nodiscard]] bool active() const { return hasState(states(c_, ref_, kLookupTimeoutMs), kStateActive); }

 private:
  Connection c_;
  Reference ref_;
};

class BusApplication : public Application {
 public:
  // An empty reference: no application was found, and `error` says why.
  BusApplication(Connection c, Reference app, int error) : c_(std::move(c)), app_(std::move(app)), error_(error) {}

  WindowOrError focusedWindow() override {
    if (app_.name.empty()) return error_;
    for (auto& window : windowElements()) {
      if (window->active()) return std::unique_ptr<Element>(std::move(window));
    }
    return kNoActiveWindow;
  }
  // The bus has no main window apart from the active one.
  WindowOrError mainWindow() override { return app_.name.empty() ? error_ : kNoActiveWindow; }
  std::vector<std::unique_ptr<Element>> windows() override {
    std::vector<std::unique_ptr<Element>> out;
    for (auto& window : windowElements()) out.push_back(std::move(window));
    return out;
  }

 private:
  std::vector<std::unique_ptr<BusElement>> windowElements() {
    std::vector<std::unique_ptr<BusElement>> out;
    if (app_.name.empty()) return out;
    for (auto& child : childrenOf(c_, app_, kLookupTimeoutMs)) {
      out.push_back(std::make_unique<BusElement>(c_, std::move(child)));
    }
    return out;
  }

  Connection c_;
  Reference app_;
  int error_;
};

std::string accessibilityBusAddress() {
  const char* sessionAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const Connection session = connect(sessionAddress != nullptr ? sessionAddress : "");
  if (!session) return {};
  const Variant reply =
      call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)", kLookupTimeoutMs);
  if (!reply) return {};
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return address != nullptr ? address : "";
}

}  // namespace

std::unique_ptr<Application> openApplication(int pid) {
  const std::string address = accessibilityBusAddress();
  Connection bus = connect(address);
  if (!bus) return std::make_unique<BusApplication>(nullptr, Reference{}, kNoBus);
  const Reference root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  for (auto& app : childrenOf(bus, root, kLookupTimeoutMs)) {
    const Variant owner =
        call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
             g_variant_new("(s)", app.name.c_str()), "(u)", kLookupTimeoutMs);
    if (!owner) continue;
    guint32 ownerPid = 0;
    g_variant_get(owner.get(), "(u)", &ownerPid);
    if (static_cast<int>(ownerPid) == pid) return std::make_unique<BusApplication>(bus, std::move(app), 0);
  }
  return std::make_unique<BusApplication>(bus, Reference{}, kNoApplication);
}

}  // namespace quindle::platform::desktop::atspi
