// What the application's start reads from its environment: variables, the session bus, the keyboard
// layout and whether the session may be typed into. Any thread.
#pragma once

#include <string>

#include "platform/desktop/wayland/Keymap.h"

namespace quindle::app {

// The variable's value; nullptr when it is unset or empty.
[[nodiscard]] const char* environmentValue(const char* name);

// DBUS_SESSION_BUS_ADDRESS, or "" (the bus clients then find the session bus themselves).
[[nodiscard]] std::string sessionBusAddress();

// The keyboard layout the compositor gives its keyboards, as sway reads it too: XKB_DEFAULT_*, else US.
[[nodiscard]] platform::desktop::wayland::KeymapNames userLayout();

// Whether keys may be typed now: the session is unlocked and active, as logind tells.
[[nodiscard]] bool sessionUnlocked();

}  // namespace quindle::app
