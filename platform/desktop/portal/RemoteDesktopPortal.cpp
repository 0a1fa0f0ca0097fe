#include "platform/desktop/portal/RemoteDesktopPortal.h"

#include <gio/gio.h>

#include <future>
#include <memory>

#include "platform/desktop/portal/ChordKeysyms.h"
#include "platform/desktop/portal/GlobalShortcutsPortal.h"

namespace quindle::platform::desktop::portal {

namespace {
constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 kKeyboard = 1;
constexpr guint32 kPersistUntilRevoked = 2;
// How long the portal may take to answer a key.
constexpr int kKeyLimitMs = 1000;

GVariant* optionsWith(const std::string& token, GVariantBuilder& extra) {
  g_variant_builder_add(&extra, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&extra);
}
}  // namespace

std::unique_ptr<RemoteDesktopPortal> RemoteDesktopPortal::open(const std::string& busAddress, std::string& why) {
  std::unique_ptr<RemoteDesktopPortal> portal(new RemoteDesktopPortal());
  portal->bus_ = PortalBus::open(busAddress, why);
  if (!portal->bus_) return nullptr;
  return portal;
}

RemoteDesktopPortal::~RemoteDesktopPortal() {
  bus_->runAndWait([this] {
    if (session_.empty()) return;
    g_dbus_connection_call(bus_->connection(), kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus_->connection(), nullptr, nullptr);
  });
}

void RemoteDesktopPortal::start(const std::string& restoreToken, Started done) {
  bus_->run([this, restoreToken, done = std::move(done)]() mutable {
    attempt(restoreToken, !restoreToken.empty(), std::move(done));
  });
}

void RemoteDesktopPortal::attempt(const std::string& restoreToken, bool retry, Started done) {
  // What failed with a stored token is tried once more without it: the desktop asks the user again.
  auto failed = [this, retry](Started& done, unsigned response, const char* what) {
    if (retry && response != 1) {
      attempt({}, false, std::move(done));
      return;
    }
    done(false, {}, refusal(response == 0 ? 2 : response, what));
  };
  const std::string token = bus_->token();
  const std::string sessionToken = bus_->token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
  bus_->request(
      kRemoteDesktopInterface, "CreateSession", g_variant_new("(@a{sv})", optionsWith(token, options)), token,
      [this, restoreToken, failed, done = std::move(done)](unsigned response, GVariant* results) mutable {
        const gchar* session = nullptr;
        if (response != 0 || results == nullptr || !g_variant_lookup(results, "session_handle", "&s", &session)) {
          failed(done, response, "the remote-desktop portal's session");
          return;
        }
        session_ = session;
        const std::string selectToken = bus_->token();
        GVariantBuilder select;
        g_variant_builder_init(&select, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kKeyboard));
        g_variant_builder_add(&select, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        if (!restoreToken.empty()) {
          g_variant_builder_add(&select, "{sv}", "restore_token", g_variant_new_string(restoreToken.c_str()));
        }
        bus_->request(kRemoteDesktopInterface, "SelectDevices",
                      g_variant_new("(o@a{sv})", session_.c_str(), optionsWith(selectToken, select)), selectToken,
                      [this, failed, done = std::move(done)](unsigned response, GVariant*) mutable {
                        if (response != 0) {
                          failed(done, response, "the keyboard of the remote-desktop portal");
                          return;
                        }
                        const std::string startToken = bus_->token();
                        GVariantBuilder startOptions;
                        g_variant_builder_init(&startOptions, G_VARIANT_TYPE("a{sv}"));
                        bus_->request(
                            kRemoteDesktopInterface, "Start",
                            g_variant_new("(os@a{sv})", session_.c_str(), "", optionsWith(startToken, startOptions)),
                            startToken,
                            [this, failed, done = std::move(done)](unsigned response, GVariant* results) mutable {
                              guint32 devices = 0;
                              if (response == 0 && results != nullptr) {
                                (void)g_variant_lookup(results, "devices", "u", &devices);
                              }
                              if (response != 0 || (devices & kKeyboard) == 0) {
                                failed(done, response, "the remote-desktop portal's permission");
                                return;
                              }
                              const gchar* next = nullptr;
                              std::string stored;
                              if (g_variant_lookup(results, "restore_token", "&s", &next)) stored = next;
                              started_ = true;
                              done(true, stored, {});
                            });
                      });
      });
}

bool RemoteDesktopPortal::type(const wayland::KeyChord& chord, std::string& why) {
  if (!started_) {
    why = "the remote-desktop portal's session has not started";
    return false;
  }
  // The keys go out one behind the other without waiting for each answer: the bus keeps a connection's
  // calls in order, and the portal takes them in that order. Only the answers are waited for, together.
  struct Typing {
    std::size_t unanswered = 0;
    std::string failure;
    std::promise<void> answered;
  };
  const auto keys = chordKeysyms(chord);
  auto typing = std::make_shared<Typing>();
  typing->unanswered = keys.size();
  auto answered = typing->answered.get_future();
  bus_->run([this, keys, typing] {
    // Each call holds the typing until its answer.
    static auto onReply = +[](GObject* source, GAsyncResult* result, gpointer data) {
      const std::unique_ptr<std::shared_ptr<Typing>> held(static_cast<std::shared_ptr<Typing>*>(data));
      Typing& t = **held;
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
      if (reply != nullptr) g_variant_unref(reply);
      if (reply == nullptr && t.failure.empty()) {
        t.failure = std::string("the remote-desktop portal took no key: ") + (error != nullptr ? error->message : "?");
      }
      if (error != nullptr) g_error_free(error);
      if (--t.unanswered == 0) t.answered.set_value();
    };
    for (const auto& [keysym, pressed] : keys) {
      g_dbus_connection_call(
          bus_->connection(), kPortalName, kPortalPath, kRemoteDesktopInterface, "NotifyKeyboardKeysym",
          g_variant_new("(o@a{sv}iu)", session_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                        static_cast<gint32>(keysym), pressed ? 1U : 0U),
          nullptr, G_DBUS_CALL_FLAGS_NONE, kKeyLimitMs, nullptr, onReply, new std::shared_ptr<Typing>(typing));
    }
  });
  // Every call ends within its limit, answered or not: the wait is bounded by it.
  answered.wait();
  why = typing->failure;
  return why.empty();
}

}  // namespace quindle::platform::desktop::portal
