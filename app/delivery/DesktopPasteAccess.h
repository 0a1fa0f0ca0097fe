// PasteAccess on this desktop: an X display whose XTEST extension answers can take the paste chord
// (a Wayland backend adds its own answer later); the keyboard settings are GNOME's or KDE's, when the
// session is one of them and its settings program is installed. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/delivery/PasteAccess.h"

namespace quindle::app {

class DesktopPasteAccess final : public PasteAccess {
 public:
  // `display` is the application's X display ("" when there is none).
  explicit DesktopPasteAccess(std::string display);

  [[nodiscard]] bool canPaste() override;
  [[nodiscard]] std::vector<std::string> keyboardSettingsCommand() override;

  // The keyboard-settings command for a session named by XDG_CURRENT_DESKTOP (a colon-separated list,
  // "ubuntu:GNOME"), when `installed` finds its program; empty otherwise.
  [[nodiscard]] static std::vector<std::string> keyboardSettingsFor(
      std::string_view currentDesktop, const std::function<bool(const std::string&)>& installed);

 private:
  std::string display_;
};

}  // namespace quindle::app
