#include "platform/desktop/SessionLock.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/desktop/atspi/BusConnection.h"

namespace quindle::platform::desktop {

namespace {

constexpr int kLockQueryTimeoutMs = 500;

// logind's object path element for a session id: letters and digits as they are, every other byte as
// "_xx" in hexadecimal.
std::string pathElement(const std::string& id) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : id) {
    if (std::isalnum(c) != 0) {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<bool> boolProperty(GDBusConnection* bus, const std::string& path, const char* name) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.login1", path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.freedesktop.login1.Session", name), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kLockQueryTimeoutMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (reply == nullptr) return std::nullopt;
  const atspi::Variant owned(reply);
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::optional<bool> value;
  if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN))
    value = g_variant_get_boolean(inner) != 0;
  if (inner != nullptr) g_variant_unref(inner);
  return value;
}

}  // namespace

SessionState readSessionState(const std::string& busAddress, const std::string& sessionId) {
  std::string address = busAddress;
  if (address.empty()) {
    const char* fromEnvironment = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    address = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                     : "unix:path=/run/dbus/system_bus_socket";
  }
  SessionState state;
  const auto bus = atspi::connect(address);
  if (!bus) return state;
  const std::string path = "/org/freedesktop/login1/session/" + (sessionId.empty() ? "auto" : pathElement(sessionId));
  const auto locked = boolProperty(bus.get(), path, "LockedHint");
  if (!locked) return state;
  state.known = true;
  state.locked = *locked;
  state.active = boolProperty(bus.get(), path, "Active").value_or(true);
  return state;
}

}  // namespace quindle::platform::desktop
