// Whether pasting into other windows can work on this desktop, asked again whenever a view shows the
// answer, and what the user can open to set the keyboard up when it cannot. The desktop's answer is
// DesktopPasteAccess; tests give their own. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace quindle::app {

class PasteAccess {
 public:
  virtual ~PasteAccess() = default;
  // True while synthetic paste keys can reach the focused window.
  [[nodiscard]] virtual bool canPaste() = 0;
  // The command (program and arguments) that opens the desktop's keyboard settings; empty when this
  // desktop has none known or its program is not installed.
  [[nodiscard]] virtual std::vector<std::string> keyboardSettingsCommand() = 0;

 protected:
  PasteAccess() = default;
  PasteAccess(const PasteAccess&) = default;
  PasteAccess& operator=(const PasteAccess&) = default;
};

}  // namespace quindle::app
