// The desktop's light or dark preference as the application knows it now: read from the settings portal
// at first use, then kept up to date by the portal's SettingChanged (wired at the program's start), so that
// every window, the field and the target list paint in the desktop's current scheme. Main thread only.
#pragma once

#include <optional>

#include "app/theme/Color.h"
#include "platform/desktop/ColorScheme.h"

namespace quindle::app {

// The portal's scheme: asked of the portal at the first call (blocking up to half a second), then what
// setDesktopColorScheme() last said. Nullopt where no portal answers.
[[nodiscard]] std::optional<platform::desktop::ColorScheme> desktopColorScheme();
void setDesktopColorScheme(platform::desktop::ColorScheme scheme);

// The desktop's appearance: the portal's scheme where it states dark or light, else dark when the
// toolkit's window colour is dark (a platform theme following the desktop), else light.
[[nodiscard]] Appearance desktopAppearance();

}  // namespace quindle::app
