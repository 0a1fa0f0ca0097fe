// The colour-theme grid measured in its pictures: fourteen tiles in the palettes' order, each painted in
// its own palette's light or dark words whatever palette is current, the selected one with the 2 pt accent
// border and its check mark, the tooltip, and a click choosing the palette.
#include "app/windows/settings/ThemeGrid.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/app/windows/settings/SettingsFixture.h"

namespace quindle::app {
namespace {

using testing_settings::SettingsHarness;

QColor word(std::uint32_t w) { return QColor((w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF); }

// Antialiased edges blend a little; the centres of swatches and borders are the colour itself.
bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

QImage tileImage(const Palette& palette, bool selected, Appearance appearance) {
  QImage image(120, 50, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  ThemeTile::paintTile(p, QRectF(0, 0, 120, 50), palette, selected, appearance);
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(ThemeGrid, FourteenTilesInThePalettesOrderWithTheirTooltips) {
  SettingsHarness h;
  ThemeGrid grid(*h.settings);
  ASSERT_EQ(grid.tiles().size(), 14U);
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(grid.tiles()[i]->palette().id, Palette::all()[i].id);
    EXPECT_EQ(grid.tiles()[i]->toolTip().toStdString(), "Farbthema «" + Palette::all()[i].name + "»");
  }
}

TEST(ThemeGrid, EveryTileIsPaintedInItsOwnPalettesWords) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    for (const Palette& palette : Palette::all()) {
      SCOPED_TRACE(palette.id + (appearance == Appearance::dark ? " dark" : " light"));
      const auto pick = [&](const ColorPair& pair) {
        return word(appearance == Appearance::dark ? pair.dark : pair.light);
      };
      const QImage plain = tileImage(palette, false, appearance);
      // Swatch centres: 8 pt in, 14 pt wide, 4 pt apart.
      EXPECT_TRUE(near(plain.pixelColor(15, 15), pick(palette.accent)));
      EXPECT_TRUE(near(plain.pixelColor(33, 15), pick(palette.second)));
      // Paper between the swatches and the tile's trailing edge, and the 1 pt line border on the top edge.
      EXPECT_TRUE(near(plain.pixelColor(70, 15), pick(palette.paper)));
      EXPECT_TRUE(near(plain.pixelColor(60, 0), pick(palette.line)));
      EXPECT_TRUE(near(plain.pixelColor(60, 1), pick(palette.paper)));

      const QImage chosen = tileImage(palette, true, appearance);
      EXPECT_TRUE(near(chosen.pixelColor(60, 0), pick(palette.accent)));
      EXPECT_TRUE(near(chosen.pixelColor(60, 1), pick(palette.accent)));
      EXPECT_TRUE(near(chosen.pixelColor(60, 2), pick(palette.paper)));
      // The check mark sits at the trailing end of the swatch row.
      bool mark = false;
      for (int x = 98; x < 112; ++x) mark = mark || near(chosen.pixelColor(x, 15), pick(palette.accent));
      EXPECT_TRUE(mark);
    }
  }
}

TEST(ThemeGrid, AClickChoosesThePaletteAndMovesTheSelection) {
  SettingsHarness h;
  h.settings->colorTheme.set(Palette::all()[0].id);
  ThemeGrid grid(*h.settings);
  EXPECT_TRUE(grid.tiles()[0]->selected());
  grid.tiles()[5]->click();
  EXPECT_EQ(h.settings->colorTheme.get(), Palette::all()[5].id);
  EXPECT_EQ(Palette::current().id, Palette::all()[5].id);
  EXPECT_FALSE(grid.tiles()[0]->selected());
  EXPECT_TRUE(grid.tiles()[5]->selected());
  EXPECT_EQ(h.stored("colorTheme"), platform::json::Value(Palette::all()[5].id));
}

}  // namespace
}  // namespace quindle::app
