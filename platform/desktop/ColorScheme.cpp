#include "platform/desktop/ColorScheme.h"

#include <cstdlib>

#include "platform/desktop/atspi/BusConnection.h"

namespace quindle::platform::desktop {

namespace {

constexpr int kTimeoutMs = 500;

// The number inside the reply, unwrapping the variants older portals nest it in.
std::optional<unsigned> number(GVariant* value) {
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    const std::optional<unsigned> found = number(inner);
    g_variant_unref(inner);
    return found;
  }
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  return std::nullopt;
}

std::optional<unsigned> read(GDBusConnection* bus, const char* method) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (reply == nullptr) return std::nullopt;
  const atspi::Variant owned(reply);
  GVariant* inner = g_variant_get_child_value(reply, 0);
  const std::optional<unsigned> found = number(inner);
  g_variant_unref(inner);
  return found;
}

}  // namespace

std::optional<ColorScheme> colorSchemeFromNumber(unsigned number) {
  switch (number) {
    case 0:
      return ColorScheme::noPreference;
    case 1:
      return ColorScheme::dark;
    case 2:
      return ColorScheme::light;
    default:
      return std::nullopt;
  }
}

std::optional<ColorScheme> readColorScheme(const std::string& busAddress) {
  std::string address = busAddress;
  if (address.empty()) {
    const char* fromEnvironment = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') return std::nullopt;
    address = fromEnvironment;
  }
  const auto bus = atspi::connect(address);
  if (!bus) return std::nullopt;
  // ReadOne is the portal's newer call; older portals know only Read, which wraps the value once more.
  std::optional<unsigned> found = read(bus.get(), "ReadOne");
  if (!found) found = read(bus.get(), "Read");
  if (!found) return std::nullopt;
  return colorSchemeFromNumber(*found);
}

}  // namespace quindle::platform::desktop
