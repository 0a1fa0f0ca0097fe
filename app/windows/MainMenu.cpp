/*
 * Holds the main menu as one constant table, built on the first call and shared by later ones.
 */
#include "app/windows/MainMenu.h"

namespace quindle::app {

const std::vector<MainMenuSection>& mainMenu() {
  using A = MainMenuItem::Action;
  // Sections and items appear in the order given here, so moving a row moves it in the menu.
  static const std::vector<MainMenuSection> menu = {
      {"",
       {{"Einstellungen …", ',', A::openSettings, true},
        {"Verlauf …", 'y', A::openHistory, true},
        {},
        {"Quindle ausblenden", 'h', A::hide, false},
        {},
        {"Quindle beenden", 'q', A::terminate, false}}},
      {"Bearbeiten",
       {{"Kopieren", 'c', A::copy, false},
        {"Einsetzen", 'v', A::paste, false},
        {"Alles auswählen", 'a', A::selectAll, false}}},
      {"Fenster", {{"Schliessen", 'w', A::close, false}, {"Minimieren", 'm', A::minimize, false}}},
  };
  return menu;
}

}  // namespace quindle::app
