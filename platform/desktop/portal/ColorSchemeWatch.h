// The desktop's light or dark preference as it changes: the settings portal's SettingChanged for
// "org.freedesktop.appearance" "color-scheme", heard on a bus connection of its own.
//
// Thread rules: `changed` runs on the watch's bus thread; the watch stops hearing when destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/ColorScheme.h"

namespace quindle::platform::desktop::portal {

class PortalBus;

class ColorSchemeWatch {
 public:
  using Changed = std::function<void(ColorScheme scheme)>;
  // Listens on the session bus at `address` (empty: the session bus); nullptr with `why` when it cannot
  // connect. A portal that starts later is heard too: the match names the portal's well-known name.
  [[nodiscard]] static std::unique_ptr<ColorSchemeWatch> open(const std::string& address, Changed changed,
                                                              std::string& why);
  ~ColorSchemeWatch();
  ColorSchemeWatch(const ColorSchemeWatch&) = delete;
  ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

 private:
  ColorSchemeWatch() = default;
  std::unique_ptr<PortalBus> bus_;
  Changed changed_;
  unsigned subscription_ = 0;
};

}  // namespace quindle::platform::desktop::portal
