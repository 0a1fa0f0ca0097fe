// The desktop's light or dark preference, as the freedesktop settings portal tells it
// ("org.freedesktop.appearance" "color-scheme"). Blocking for at most half a second; call it rarely.
#pragma once

#include <optional>
#include <string>

namespace quindle::platform::desktop {

enum class ColorScheme { noPreference, dark, light };

// The portal's value on the session bus at `busAddress` (empty: DBUS_SESSION_BUS_ADDRESS); nullopt when
// no portal answers or the answer is not one of the three known values.
[[nodiscard]] std::optional<ColorScheme> readColorScheme(const std::string& busAddress);

// The portal's number as a scheme: 0 no preference, 1 dark, 2 light; nullopt for anything else.
[[nodiscard]] std::optional<ColorScheme> colorSchemeFromNumber(unsigned number);

}  // namespace quindle::platform::desktop
