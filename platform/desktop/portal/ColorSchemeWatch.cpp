#include "platform/desktop/portal/ColorSchemeWatch.h"

#include <gio/gio.h>

#include <string_view>

#include "platform/desktop/portal/PortalBus.h"

namespace quindle::platform::desktop::portal {
namespace {

// The number inside a value, unwrapping the variants a portal may nest it in.
bool numberIn(GVariant* value, unsigned& out) {
  if (value == nullptr) return false;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    const bool found = numberIn(inner, out);
    g_variant_unref(inner);
    return found;
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return false;
  out = g_variant_get_uint32(value);
  return true;
}

}  // namespace

std::unique_ptr<ColorSchemeWatch> ColorSchemeWatch::open(const std::string& address, Changed changed,
                                                         std::string& why) {
  std::unique_ptr<ColorSchemeWatch> watch(new ColorSchemeWatch());
  watch->bus_ = PortalBus::open(address, why);
  if (!watch->bus_) return nullptr;
  watch->changed_ = std::move(changed);
  ColorSchemeWatch* self = watch.get();
  watch->bus_->runAndWait([self] {
    static auto onSignal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
      auto* watch = static_cast<ColorSchemeWatch*>(data);
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
      const gchar* space = nullptr;
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
      unsigned number = 0;
      const bool ours = std::string_view(space) == "org.freedesktop.appearance" &&
                        std::string_view(key) == "color-scheme" && numberIn(value, number);
      g_variant_unref(value);
      if (!ours) return;
      if (auto scheme = colorSchemeFromNumber(number)) watch->changed_(*scheme);
    };
    self->subscription_ = g_dbus_connection_signal_subscribe(
        self->bus_->connection(), kPortalName, "org.freedesktop.portal.Settings", "SettingChanged", kPortalPath,
        "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE, onSignal, self, nullptr);
  });
  return watch;
}

ColorSchemeWatch::~ColorSchemeWatch() {
  if (!bus_) return;
  bus_->runAndWait([this] {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_->connection(), subscription_);
  });
}

}  // namespace quindle::platform::desktop::portal
