// Every text of the settings window's three tabs is legible in each of the fourteen palettes, light and
// dark: its contrast against the pixels behind it, measured on the rendered window under the text's
// rectangle, with the general tab scrolled through page by page, is at least WCAG AA's 4.5:1, 3:1 for
// large text (tests/app/TextContrast.h). The table of the worst ratio per palette, appearance and tab is
// written to build/test/pictures/contrast_settings.md.
#include <gtest/gtest.h>

#include "app/theme/Palette.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/settings/SettingsWindow.h"
#include "tests/app/windows/WindowContrast.h"
#include "tests/app/windows/settings/SettingsFixture.h"

namespace quindle::app {
namespace {

using namespace testing_contrast;

TEST(SettingsContrast, EveryTextOfEveryTabInEveryPaletteAndAppearance) {
  testing_settings::SettingsHarness harness;
  SettingsWindow window(harness.services());
  const std::pair<SettingsWindow::Tab, std::string> tabs[] = {{SettingsWindow::Tab::general, "Allgemein"},
                                                              {SettingsWindow::Tab::history, "Verlauf"},
                                                              {SettingsWindow::Tab::about, "Über"}};
  std::vector<std::string> places;
  for (const auto& [tab, name] : tabs) places.push_back("Einstellungen: " + name);
  ContrastTable table(places);
  for (const Palette& palette : Palette::all()) {
    harness.settings->colorTheme.set(palette.id);
    for (const Appearance desktop : {Appearance::light, Appearance::dark}) {
      const Appearance look = palette.appearance(desktop);
      for (const auto& [tab, name] : tabs) {
        SCOPED_TRACE(palette.id + " " + appearanceName(look) + ", tab " + name);
        window.show(tab);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setWindowAppearance(*window.window(), look);
        for (const Measured& m : measureWindow(*window.window())) {
          expectLegible(m);
          table.note(palette.id, desktop, "Einstellungen: " + name, m);
        }
      }
    }
  }
  EXPECT_GT(table.measured(), 1000u);
  table.write("contrast_settings.md");
  window.window()->close();
  Palette::setCurrent(Palette::all().front());
}

}  // namespace
}  // namespace quindle::app
