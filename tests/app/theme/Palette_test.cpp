/*
 * Pins down the colour palettes, the rule that blends two colours and the theme colours derived
 * from both. One palette is current for the whole process: the tests set it, read theme colours
 * that look it up, and the fixture puts the first one back so that no test sees another's choice.
 * Colours are compared as words of the form 0xRRGGBB, one for the light and one for the dark
 * appearance. Most derived values are written out as literals, so a changed palette or blend shows
 * up here as a changed number.
 */
#include "app/theme/Palette.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/theme/Theme.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

// Restores the first palette after each test, as the process starts with it.
class PaletteTest : public testing::Test {
 protected:
  void TearDown() override { Palette::setCurrent(Palette::all().front()); }
};

TEST_F(PaletteTest, FourteenPalettesInOrder) {
  struct Row {
    const char* id;
    const char* name;
    double glow;
    std::optional<Appearance> held;
  };
  // The order is checked along with the contents, and the first entry has a special part: it is
  // the palette in use at the start and the one find falls back to.
  const std::vector<Row> want = {
      {"glasviolett", "Glas Violett", 0.6, std::nullopt},
      {"glashell", "Glas hell", 0.0, Appearance::light},
      {"pflaume", "Pflaume", 1.0, std::nullopt},
      {"glas", "Glas dunkel", 0.0, Appearance::dark},
      {"graphit", "Graphit", 0.4, std::nullopt},
      {"petrol", "Petrol", 1.0, std::nullopt},
      {"ozean", "Ozean", 1.0, std::nullopt},
      {"mitternacht", "Mitternacht", 1.0, std::nullopt},
      {"wald", "Wald", 1.0, std::nullopt},
      {"salbei", "Salbei", 1.0, std::nullopt},
      {"terrakotta", "Terrakotta", 1.0, std::nullopt},
      {"sand", "Sand", 1.0, std::nullopt},
      {"rose", "Rosé", 1.0, std::nullopt},
      {"kirsche", "Kirsche", 1.0, std::nullopt},
  };
  const auto& all = Palette::all();
  ASSERT_EQ(all.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(all[i].id, want[i].id);
    // The expected name goes through the same translation as the palette's own, so the table can
    // stay in German whichever language is in use.
    EXPECT_EQ(all[i].name, core::T(core::LS(want[i].name)));
    EXPECT_DOUBLE_EQ(all[i].glow, want[i].glow);
    EXPECT_EQ(all[i].held, want[i].held);
    // Palette words carry no alpha, so the top byte has to be zero.
    for (const ColorPair& pair :
         {all[i].accent, all[i].second, all[i].paper, all[i].card, all[i].ink, all[i].muted, all[i].line}) {
      EXPECT_EQ(pair.light >> 24, 0U);
      EXPECT_EQ(pair.dark >> 24, 0U);
    }
    // A palette that follows the desktop has a dark form: its paper is dark there, its ink light.
    if (!all[i].held) {
      // Only the lowest byte, blue, is looked at, as a rough measure of brightness. For rose, the
      // dark paper 0x1A1014 gives 0x14, below 0x40, and the dark ink 0xF8EEF1 gives 0xF1, above
      // 0xC0.
      EXPECT_LT(all[i].paper.dark & 0xFF, 0x40u);
      EXPECT_GT(all[i].ink.dark & 0xFF, 0xC0u);
    }
  }
  EXPECT_EQ(Palette::current().id, "glasviolett");
}

TEST_F(PaletteTest, SharedPairsAndOneFullPalette) {
  const Palette& glas = Palette::find("glas");
  const Palette& glashell = Palette::find("glashell");
  EXPECT_EQ(glas.accent.light, glashell.accent.light);
  EXPECT_NE(glas.paper.light, glashell.paper.light);
  // Some pairs are shared across palettes and in different roles: one palette's second colour is
  // another's accent. Changing such a pair in one place only breaks these checks.
  EXPECT_EQ(Palette::find("terrakotta").second, Palette::find("salbei").accent);
  EXPECT_EQ(Palette::find("kirsche").second, Palette::find("petrol").second);

  const Palette& rose = Palette::find("rose");
  const std::vector<ColorPair> got = {rose.accent, rose.second, rose.paper, rose.card, rose.ink, rose.muted, rose.line};
  const std::vector<ColorPair> want = {{0x9C4D6A, 0xD98AA6}, {0xB08A5C, 0xD6B282}, {0xFCF6F7, 0x1A1014},
                                       {0xFFFFFF, 0x26191F}, {0x2E1A22, 0xF8EEF1}, {0x86697A, 0xB89DAB},
                                       {0xEFDFE4, 0x3F2C34}};
  EXPECT_EQ(got, want);
}

TEST_F(PaletteTest, Find) {
  struct Case {
    std::string id;
    std::string name;
  };
  // An id has to match exactly. A capital letter, a trailing space, an unknown id and an empty one
  // all lead to the first palette instead of an error.
  const std::vector<Case> cases = {
      {"rose", "Rosé"},     {"glas", "Glas dunkel"},   {"glashell", "Glas hell"}, {"Rose", "Glas Violett"},
      {"", "Glas Violett"}, {"nebel", "Glas Violett"}, {"kirsche", "Kirsche"},    {"kirsche ", "Glas Violett"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Palette::find(c.id).name, core::T(core::LS(c.name)));
  }
}

TEST_F(PaletteTest, TheLightAndTheDarkGlassHoldTheirAppearanceAndTheRestFollowTheDesktop) {
  EXPECT_EQ(Palette::find("glasviolett").appearance(Appearance::dark), Appearance::dark);
  EXPECT_EQ(Palette::find("glasviolett").appearance(Appearance::light), Appearance::light);
  // The argument is what the desktop asks for; a held appearance wins over it, so this palette
  // stays light on a dark desktop.
  EXPECT_EQ(Palette::find("glashell").appearance(Appearance::dark), Appearance::light);
  EXPECT_EQ(Palette::find("pflaume").appearance(Appearance::dark), Appearance::dark);
  EXPECT_EQ(Palette::find("glas").appearance(Appearance::light), Appearance::dark);
}

TEST(Mix, RoundsHalvesUpAndWeighsTheSecondColour) {
  struct Case {
    std::uint32_t a;
    std::uint32_t b;
    double t;
    std::uint32_t want;
  };
  // Each channel is blended on its own as a + (b - a) * t. From 0xFF0000 to 0x0000FF at 0.25, red
  // is 191.25, rounded to 0xBF, and blue is 63.75, rounded to 0x40. Beyond the range the result is
  // clamped: 0x80 towards 0 at -1 would be 256 and stays at 0xFF.
  const std::vector<Case> cases = {
      {0x000000, 0x010101, 0.5, 0x010101},  {0x000000, 0x050505, 0.5, 0x030303},  // 2.5 → 3
      {0x123456, 0xABCDEF, 0.0, 0x123456},  {0x123456, 0xABCDEF, 1.0, 0xABCDEF}, {0xFF0000, 0x0000FF, 0.25, 0xBF0040},
      {0x808080, 0xFFFFFF, 2.0, 0xFFFFFF},  // outside 0…1: channels stay within a byte
      {0x808080, 0x000000, -1.0, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.t));
    EXPECT_EQ(mix(c.a, c.b, c.t), c.want);
  }
}

TEST_F(PaletteTest, DerivedColoursPerAppearance) {
  struct Case {
    const char* palette;
    // A pointer to the function and not a colour, so that each row asks the theme only after its
    // palette has been set.
    DynamicColor (*color)();
    const char* name;
    std::uint32_t light;
    std::uint32_t dark;
  };
  const std::vector<Case> cases = {
      {"pflaume", &Theme::dorvText, "dorvText", 0x4E305C, 0xC5AEC4},
      {"pflaume", &Theme::dorvSoft, "dorvSoft", 0xEAE6EB, 0x362239},
      {"graphit", &Theme::line2, "line2", 0xCFCFD2, 0x424245},
      // Darkened a step from 0x8A6523 to be legible (5:1) on the paper and the card.
      {"petrol", &Theme::bronzeText, "bronzeText", 0x836021, 0xE6C17D},
      {"petrol", &Theme::dorv, "dorv", 0x0E5B5B, 0x3E9A98},
      {"ozean", &Theme::paper, "paper", 0xF4F7FB, 0x0D1320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.palette) + " " + c.name);
    Palette::setCurrent(Palette::find(c.palette));
    const DynamicColor color = c.color();
    EXPECT_EQ(color.word(Appearance::light), c.light);
    EXPECT_EQ(color.word(Appearance::dark), c.dark);
    // An unknown appearance is treated as light.
    EXPECT_EQ(color.word(Appearance::unknown), c.light);
  }
}

TEST_F(PaletteTest, ColoursFollowAPaletteChangeWithoutBeingRebuilt) {
  Palette::setCurrent(Palette::find("petrol"));
  // These two are fetched under petrol and read after the switch to rose. They give rose's values,
  // so a colour looks up the current palette when its word is asked for, not when it is made.
  const DynamicColor accent = Theme::dorv();
  const DynamicColor soft = Theme::dorvSoft();
  const Theme::Nebula before = Theme::nebula();
  Palette::setCurrent(Palette::find("rose"));
  EXPECT_EQ(accent.word(Appearance::dark), 0xD98AA6U);
  // The soft colour is the accent blended 88 percent of the way to white. For red, 0x9C is 156,
  // and 156 + 99 * 0.88 = 243.12 gives 0xF3.
  EXPECT_EQ(soft.word(Appearance::light), mix(0x9C4D6A, 0xFFFFFF, 0.88));
  // The nebula is fixed when it is built, from the light words.
  EXPECT_EQ(before.layers[0].from, Rgba::fromWord(0x0E5B5B, 0.35));
  // A nebula built after the switch uses rose's second colour, while the one kept from before
  // still has petrol's accent. Whoever holds a nebula has to build it again when the palette
  // changes.
  EXPECT_EQ(Theme::nebula().layers[1].from, Rgba::fromWord(0xB08A5C, 0.22));
}

TEST_F(PaletteTest, NebulaIsClearWithoutGlow) {
  Palette::setCurrent(Palette::find("glas"));
  const Theme::Nebula n = Theme::nebula();
  // This palette's glow is 0.0, which takes the alpha of both layers to zero. The layers
  // themselves remain, with their corners and radii, so a caller needs no special case for them.
  EXPECT_EQ(n.layers[0].from.alpha, 0.0);
  EXPECT_EQ(n.layers[1].from.alpha, 0.0);
  EXPECT_EQ(n.layers[0].center, Theme::Corner::topLeading);
  EXPECT_EQ(n.layers[0].endRadius, 380.0);
  EXPECT_EQ(n.layers[1].center, Theme::Corner::topTrailing);
  EXPECT_EQ(n.layers[1].endRadius, 320.0);
}

// No palette is set here, yet the dark red depends on it: the values hold because the first
// palette is current at the start and is restored after the palette tests.
TEST(Theme, StatusAndSpeakerColours) {
  struct Case {
    const char* name;
    const DynamicColor& color;
    std::uint32_t light;
    std::uint32_t dark;
  };
  const Case cases[] = {
      // The red text on the first palette's dark card is lightened from 0xC2425F to be legible there.
      {"rec", Theme::rec(), 0x9E2B45, 0xD17187},           {"ok", Theme::ok(), 0x3F6B4F, 0x7FB08F},
      {"warn", Theme::warn(), 0xE8A900, 0xF6C445},         {"warnSoft", Theme::warnSoft(), 0xFFF3C4, 0x3D3418},
      {"warnText", Theme::warnText(), 0x5A4200, 0xF6D97A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.color.word(Appearance::light), c.light);
    EXPECT_EQ(c.color.word(Appearance::dark), c.dark);
    EXPECT_EQ(c.color.word(Appearance::unknown), c.light);  // no match counts as light
  }
  EXPECT_EQ(&Theme::rec(), &Theme::rec());  // made once and shared
  EXPECT_EQ(Theme::rec().resolve(Appearance::dark), Rgba::fromWord(0xD17187));

  EXPECT_EQ(Theme::speakerColor(9), Rgba::fromWord(0x7F4B7C));
  // Speaker numbers beyond the last colour start over, so 9 shares its colour with 1.
  EXPECT_EQ(Theme::speakerColor(9), Theme::speakerColor(1));
  EXPECT_EQ(Theme::speakerColor(7), Rgba::fromWord(0x9A7C8E));
  const Rgba c = Rgba::fromWord(0xFF8000);
  // Each byte is divided by 255, so 0x80 becomes 128/255 and not exactly one half, and alpha is 1
  // when none is given.
  EXPECT_EQ(c, (Rgba{1.0, 128.0 / 255, 0.0, 1.0}));
}

}  // namespace
}  // namespace quindle::app
