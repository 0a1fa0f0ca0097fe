#include "app/delivery/DesktopPasteAccess.h"

#include <cstdlib>
#include <utility>

#include "platform/desktop/x11/XTestProbe.h"
#include "platform/foundation/process/RunCommand.h"

namespace quindle::app {

DesktopPasteAccess::DesktopPasteAccess(std::string display) : display_(std::move(display)) {}

bool DesktopPasteAccess::canPaste() {
  if (display_.empty()) return false;
  std::string why;
  return platform::desktop::x11::xtestAnswers(display_, why);
}

std::vector<std::string> DesktopPasteAccess::keyboardSettingsCommand() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return keyboardSettingsFor(desktop != nullptr ? desktop : "", [](const std::string& program) {
    return platform::process::findExecutable(program).has_value();
  });
}

std::vector<std::string> DesktopPasteAccess::keyboardSettingsFor(
    std::string_view currentDesktop, const std::function<bool(const std::string&)>& installed) {
  struct Known {
    std::string_view desktop;
    std::vector<std::string> command;
  };
  const Known known[] = {
      {"GNOME", {"gnome-control-center", "keyboard"}},
      {"KDE", {"systemsettings", "kcm_keys"}},
  };
  // The session names itself by one or more desktop names; the first one we know wins.
  std::size_t start = 0;
  while (start <= currentDesktop.size()) {
    const std::size_t end = std::min(currentDesktop.find(':', start), currentDesktop.size());
    const std::string_view name = currentDesktop.substr(start, end - start);
    for (const Known& k : known) {
      if (name == k.desktop && installed(k.command.front())) return k.command;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace quindle::app
