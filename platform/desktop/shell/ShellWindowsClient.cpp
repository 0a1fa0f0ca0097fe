#include "platform/desktop/shell/ShellWindowsClient.h"

#include <gio/gio.h>

#include <algorithm>

namespace quindle::platform::desktop::shell {

std::unique_ptr<ShellWindowsClient> ShellWindowsClient::open(const std::string& address, std::string& why,
                                                             std::chrono::milliseconds limit) {
  std::unique_ptr<ShellWindowsClient> client(new ShellWindowsClient());
  client->limit_ = limit;
  std::string target = address;
  if (target.empty()) {
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (session != nullptr) target = session;
    g_free(session);
  }
  GError* error = nullptr;
  if (!target.empty()) {
    client->connection_ = g_dbus_connection_new_for_address_sync(
        target.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (client->connection_ == nullptr) {
    why = std::string("cannot reach the session bus: ") + (error != nullptr ? error->message : "no address");
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(client->connection_, FALSE);
  return client;
}

ShellWindowsClient::~ShellWindowsClient() {
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

GVariant* ShellWindowsClient::call(const char* method, GVariant* parameters, const char* reply, std::string& why) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      connection_, kShellService, kShellWindowsPath, kShellWindowsInterface, method, parameters, G_VARIANT_TYPE(reply),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(std::max<long>(1, limit_.count())), nullptr, &error);
  if (answer != nullptr) return answer;
  const bool noShell = error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
  const bool absent = error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE));
  if (noShell) {
    why = "GNOME Shell is not on the session bus";
  } else if (absent) {
    why = std::string("the Quindle windows extension is not enabled: gnome-extensions enable ") + kExtensionUuid +
          " (GNOME loads a new extension after the next login)";
  } else {
    why = std::string("the GNOME Shell extension did not answer: ") + (error != nullptr ? error->message : "no reply");
  }
  if (error != nullptr) g_error_free(error);
  return nullptr;
}

std::optional<ShellWindowList> ShellWindowsClient::list(std::string& why) {
  GVariant* answer = call("List", nullptr, "(s)", why);
  if (answer == nullptr) return std::nullopt;
  const gchar* json = nullptr;
  g_variant_get(answer, "(&s)", &json);
  auto list = shellWindowList(json != nullptr ? json : "");
  g_variant_unref(answer);
  if (!list) why = "the GNOME Shell extension answered List with something that is no window list";
  return list;
}

std::optional<ShellWindow> ShellWindowsClient::front(std::string& why) {
  GVariant* answer = call("FrontWindow", nullptr, "(s)", why);
  if (answer == nullptr) return std::nullopt;
  const gchar* json = nullptr;
  g_variant_get(answer, "(&s)", &json);
  auto window = shellFrontWindow(json != nullptr ? json : "");
  g_variant_unref(answer);
  return window;
}

std::optional<bool> ShellWindowsClient::activate(std::uint64_t id, std::string& why) {
  GVariant* answer = call("Activate", g_variant_new("(t)", static_cast<guint64>(id)), "(b)", why);
  if (answer == nullptr) return std::nullopt;
  gboolean found = FALSE;
  g_variant_get(answer, "(b)", &found);
  g_variant_unref(answer);
  return found != FALSE;
}

}  // namespace quindle::platform::desktop::shell
