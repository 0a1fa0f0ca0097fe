// What the start-up probe found on this desktop and which backend serves each function, found once before
// any backend opens. Plain data; main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop/DesktopBackends.h"

namespace quindle::platform::defaults {
class SettingsStore;
}

namespace quindle::app {

struct DesktopProbe {
  platform::desktop::DesktopCapabilities found;
  platform::desktop::BackendChoice backends;

  // GNOME's own remote-desktop API shows its screen-sharing indicator: only when the settings file asks.
  [[nodiscard]] static DesktopProbe run(const platform::defaults::SettingsStore& defaults);

  [[nodiscard]] platform::desktop::Backend backend(platform::desktop::DesktopFunction function) const {
    return backends.backend(function);
  }
  [[nodiscard]] bool swayKeys() const;
  [[nodiscard]] bool hyprlandKeys() const;
  // The desktop's shortcuts portal binds the hot keys or the hold key.
  [[nodiscard]] bool portalKeys() const;
  // The hold key is read from the keyboard devices.
  [[nodiscard]] bool deviceKeys() const;

  // What the probe found missing, each with its fix, for the log; the plain X11 desktop and a desktop
  // without any display (said by the note of its own) give none.
  [[nodiscard]] std::vector<std::string> missingFunctions() const;
};

}  // namespace quindle::app
