/*
 * Reads the start's settings through one helper that treats an empty variable like an unset one,
 * so a single null test lets each caller choose its own fallback.
 */
#include "app/entry/launch/StartEnvironment.h"

#include <cstdlib>

#include "platform/desktop/SessionLock.h"

namespace quindle::app {

const char* environmentValue(const char* name) {
  // The pointer belongs to the environment: it must not be freed, and a later change of the
  // variable can invalidate it.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string sessionBusAddress() {
  const char* bus = environmentValue("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr ? bus : "";
}

platform::desktop::wayland::KeymapNames userLayout() {
  auto value = [](const char* name) {
    const char* set = environmentValue(name);
    return std::string(set != nullptr ? set : "");
  };
  platform::desktop::wayland::KeymapNames names{value("XKB_DEFAULT_LAYOUT"), value("XKB_DEFAULT_VARIANT"),
                                                value("XKB_DEFAULT_MODEL"), value("XKB_DEFAULT_OPTIONS")};
  // Only the layout gets a default; the other three names stay empty when unset.
  if (names.layout.empty()) names.layout = "us";
  return names;
}

bool sessionUnlocked() {
  const char* session = environmentValue("XDG_SESSION_ID");
  return platform::desktop::readSessionState("", session != nullptr ? session : "").typingAllowed();
}

}  // namespace quindle::app
