#include "platform/desktop/atspi/BusConnection.h"

#include <string>

namespace quindle::platform::desktop::atspi {

Connection connect(std::string_view address) {
  if (address.empty()) return nullptr;
  GError* error = nullptr;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c =
      g_dbus_connection_new_for_address_sync(std::string(address).c_str(), flags, nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (c == nullptr) return nullptr;
  // Closing is ours to do: the default would end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return Connection(c, [](GDBusConnection* p) {
    g_dbus_connection_close_sync(p, nullptr, nullptr);
    g_object_unref(p);
  });
}

}  // namespace quindle::platform::desktop::atspi
