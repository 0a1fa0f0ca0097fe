// app/windows/: the main window and its areas, the settings window and the tour. Uses the models, theme/
// and the controller's ports.
//
// The main menu as data: three menus of items, each with its German title, its key (used with Ctrl) and
// what it does. The main window builds its menu bar from it. Callable from any thread.
#pragma once

#include <string>
#include <vector>

namespace quindle::app {

struct MainMenuItem {
  enum class Action { openSettings, openHistory, hide, terminate, copy, paste, selectAll, close, minimize, separator };
  std::string title;  // German source text; empty for a separator
  char key = 0;       // lower-case key used with Ctrl; 0 for none
  Action action = Action::separator;
  bool controller = false;  // sent to the dictation controller; else to the focused window or widget
};

struct MainMenuSection {
  std::string title;  // German source text; empty for the application menu
  std::vector<MainMenuItem> items;
};

[[nodiscard]] const std::vector<MainMenuSection>& mainMenu();

}  // namespace quindle::app
