#include "platform/desktop/portal/GlobalShortcutsPortal.h"

#include <gio/gio.h>

namespace quindle::platform::desktop::portal {

namespace {
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";
}  // namespace

std::string refusal(unsigned response, const char* what) {
  if (response == 1) return std::string(what) + ": the dialog was cancelled";
  return std::string(what) + ": the desktop refused (or offers no such portal)";
}

std::unique_ptr<GlobalShortcutsPortal> GlobalShortcutsPortal::open(const std::string& busAddress, std::string appId,
                                                                   std::string& why) {
  std::unique_ptr<GlobalShortcutsPortal> portal(new GlobalShortcutsPortal());
  portal->bus_ = PortalBus::open(busAddress, why);
  if (!portal->bus_) return nullptr;
  portal->appId_ = std::move(appId);
  return portal;
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
  bus_->runAndWait([this] {
    GDBusConnection* c = bus_->connection();
    if (activated_ != 0) g_dbus_connection_signal_unsubscribe(c, activated_);
    if (deactivated_ != 0) g_dbus_connection_signal_unsubscribe(c, deactivated_);
    if (!session_.empty()) {
      g_dbus_connection_call(c, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr, nullptr);
      g_dbus_connection_flush_sync(c, nullptr, nullptr);
    }
  });
}

void GlobalShortcutsPortal::bind(std::vector<Shortcut> shortcuts, Bound done) {
  bus_->run([this, shortcuts = std::move(shortcuts), done = std::move(done)]() mutable {
    GDBusConnection* c = bus_->connection();
    // A program outside a sandbox is known to the portal by the id it registers; portals older than the
    // registry take the desktop entry from the process and have no such method.
    GVariant* registered = g_dbus_connection_call_sync(
        c, kPortalName, kPortalPath, kRegistry, "Register",
        g_variant_new("(s@a{sv})", appId_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (registered != nullptr) g_variant_unref(registered);

    const std::string token = bus_->token();
    const std::string sessionToken = bus_->token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
    bus_->request(
        kShortcutsInterface, "CreateSession", g_variant_new("(a{sv})", &options), token,
        [this, shortcuts = std::move(shortcuts), done = std::move(done)](unsigned response, GVariant* results) mutable {
          const gchar* session = nullptr;
          if (response != 0 || results == nullptr || !g_variant_lookup(results, "session_handle", "&s", &session)) {
            done(false, {}, refusal(response == 0 ? 2 : response, "the shortcuts portal's session"));
            return;
          }
          session_ = session;
          bindInSession(std::move(shortcuts), std::move(done));
        });
  });
}

void GlobalShortcutsPortal::bindInSession(std::vector<Shortcut> shortcuts, Bound done) {
  GDBusConnection* c = bus_->connection();
  static auto onSignal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                             GVariant* parameters, gpointer data) {
    auto* self = static_cast<GlobalShortcutsPortal*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    if (self->session_ != session || !self->onKey) return;
    self->onKey(id, std::string_view(member) == "Activated");
  };
  activated_ = g_dbus_connection_signal_subscribe(c, nullptr, kShortcutsInterface, "Activated", kPortalPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
  deactivated_ = g_dbus_connection_signal_subscribe(c, nullptr, kShortcutsInterface, "Deactivated", kPortalPath,
                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);

  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut& s : shortcuts) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    if (!s.preferredTrigger.empty()) {
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(s.preferredTrigger.c_str()));
    }
    g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &properties);
  }
  const std::string token = bus_->token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  bus_->request(
      kShortcutsInterface, "BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &list, "", &options),
      token, [done = std::move(done)](unsigned response, GVariant* results) {
        if (response != 0) {
          done(false, {}, refusal(response, "the shortcuts"));
          return;
        }
        std::vector<BoundShortcut> bound;
        GVariant* shortcuts =
            results != nullptr ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
        if (shortcuts != nullptr) {
          GVariantIter iter;
          g_variant_iter_init(&iter, shortcuts);
          const gchar* id = nullptr;
          GVariant* properties = nullptr;
          while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &properties)) {
            const gchar* trigger = nullptr;
            BoundShortcut b{id, {}};
            if (g_variant_lookup(properties, "trigger_description", "&s", &trigger)) b.trigger = trigger;
            bound.push_back(std::move(b));
          }
          g_variant_unref(shortcuts);
        }
        done(true, std::move(bound), {});
      });
}

}  // namespace quindle::platform::desktop::portal
