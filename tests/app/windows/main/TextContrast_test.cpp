// Every text of the main window's five areas (the settings area among them) is legible in each of the
// fourteen palettes, light and dark: its contrast against the pixels behind it, measured on the rendered
// window under the text's rectangle, is at least WCAG AA's 4.5:1, 3:1 for large text
// (tests/app/TextContrast.h). The table of the worst ratio per palette, appearance and area is written to
// build/test/pictures/contrast.md.
#include <gtest/gtest.h>

#include "app/theme/Palette.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/MainWindow.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/WindowContrast.h"
#include "tests/app/windows/main/MainFixture.h"

namespace quindle::app {
namespace {

using namespace testing_contrast;
using testing_windows::MainFixture;

class TextContrastTest : public ::testing::Test, public MainFixture {
 protected:
  MainWindow window{models, {}};
};

TEST_F(TextContrastTest, EveryTextOfEveryAreaInEveryPaletteAndAppearance) {
  history.add(History::Entry::make("Ein Diktat für den Verlauf", History::Kind::dictation, std::nullopt, std::nullopt));
  const std::vector<std::string> areas = {"Diktieren", "Datei", "Seiten", "Verlauf", "Einstellungen"};
  ContrastTable table(areas);
  for (const Palette& palette : Palette::all()) {
    for (const Appearance desktop : {Appearance::light, Appearance::dark}) {
      const Appearance look = palette.appearance(desktop);
      settings.colorTheme.set(palette.id);
      for (std::size_t area = 0; area < areas.size(); ++area) {
        SCOPED_TRACE(palette.id + " " + appearanceName(look) + ", area " + areas[area]);
        ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(static_cast<int>(area))));
        window.show();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QWidget& shell = *window.window();
        setWindowAppearance(shell, look);
        for (const Measured& m : measureWindow(shell)) {
          expectLegible(m);
          table.note(palette.id, desktop, areas[area], m);
        }
      }
    }
  }
  EXPECT_GT(table.measured(), 1000u);
  table.write("contrast.md");
}

}  // namespace
}  // namespace quindle::app
