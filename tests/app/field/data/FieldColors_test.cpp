#include "app/field/data/FieldColors.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/theme/Palette.h"
#include "app/theme/Theme.h"

namespace quindle::app {
namespace {

std::uint32_t wordOf(const Rgba& c) {
  return (std::uint32_t(std::lround(c.red * 255)) << 16) | (std::uint32_t(std::lround(c.green * 255)) << 8) |
         std::uint32_t(std::lround(c.blue * 255));
}

class FieldColorsTest : public testing::Test {
 protected:
  void TearDown() override { Palette::setCurrent(Palette::all().front()); }
};

TEST_F(FieldColorsTest, MixedColoursFromThePalette) {
  Palette p = Palette::find("pflaume");
  p.accent.light = 0x6B3FA0;
  EXPECT_EQ(deepAccent(p), 0x3B2358U);  // each channel × 0.55, rounded
  // Dark second 0xC49A6C lightened 35 % toward white, per channel round(0.65 · c + 89.25).
  p.second.dark = 0xC49A6C;
  EXPECT_EQ(paleSecond(p), 0xD9BD9FU);
  EXPECT_EQ(toggleKnob(p), 0xD9BD9FU);
}

TEST_F(FieldColorsTest, RolesResolvePerAppearance) {
  Palette p = Palette::find("pflaume");
  p.accent = {0x4E305C, 0x7F4B7C};
  Palette::setCurrent(p);
  const DynamicColor tint = DynamicColor::fixed(0x112233, 0xDDE6EE);
  struct Case {
    FieldColor role;
    Appearance appearance;
    Rgba want;
  };
  const Case cases[] = {
      // Text on the accent in the dark: each channel c of the dark accent becomes round(0.45 · c + 140.25).
      {FieldColor::dorvText, Appearance::dark, Rgba::fromWord(0xC5AEC4)},
      {FieldColor::dorvText, Appearance::light, Rgba::fromWord(0x4E305C)},
      {FieldColor::tint, Appearance::dark, Rgba::fromWord(0xDDE6EE)},
      {FieldColor::rec, Appearance::light, Rgba::fromWord(0x9E2B45)},
      {FieldColor::warnSoft, Appearance::dark, Rgba::fromWord(0x3D3418)},
      {FieldColor::deepAccent, Appearance::dark, Rgba::fromWord(mix(0x4E305C, 0, 0.45))},
      {FieldColor::clear, Appearance::light, Rgba{0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    EXPECT_EQ(resolveFieldColor(c.role, c.appearance, tint), c.want);
  }
  EXPECT_EQ(resolveFieldColor(FieldColor::paper, Appearance::light, tint, 0.55).alpha, 0.55);
}

// The panels' texts stand on translucent glass: a text colour that is legible on the paper alone is moved
// toward the ink until it is legible on the paper over the glass with the desktop's darkest (light field)
// or lightest (dark field) behind it, and on the card; one that is legible there already stays.
TEST_F(FieldColorsTest, TextRolesAreLegibleOnTheGlassOverAnyDesktop) {
  for (const Palette& palette : Palette::all()) {
    Palette::setCurrent(palette);
    for (const Appearance desktop : {Appearance::light, Appearance::dark}) {
      const Appearance a = palette.appearance(desktop);
      SCOPED_TRACE(palette.id + (a == Appearance::dark ? " dark" : " light"));
      const bool dark = a == Appearance::dark;
      const std::uint32_t paper = dark ? palette.paper.dark : palette.paper.light;
      const std::uint32_t behind = mix(mix(dark ? 0xFFFFFF : 0x000000, fieldMaterialWord(a), 0.82), paper, 0.55);
      for (const FieldColor role : {FieldColor::muted, FieldColor::dorvText, FieldColor::warnText, FieldColor::tint}) {
        const std::uint32_t word = wordOf(resolveFieldColor(role, a, Theme::dorv()));
        EXPECT_GE(contrastRatio(word, behind), 6.0) << static_cast<int>(role);
        EXPECT_GE(contrastRatio(word, dark ? palette.card.dark : palette.card.light), 6.0) << static_cast<int>(role);
      }
      const std::uint32_t ink = dark ? palette.ink.dark : palette.ink.light;
      EXPECT_EQ(legibleOnPanel(ink, a), ink);
    }
  }
}

// A label on the accent (a queued recording's number on its disc) is white where white is legible on the
// accent, else near-black: a dark palette's accent is light, and white on it was 1.7:1.
TEST_F(FieldColorsTest, ALabelOnTheAccentIsLegible) {
  const DynamicColor noTint = DynamicColor::fixed(0, 0);
  for (const Palette& palette : Palette::all()) {
    Palette::setCurrent(palette);
    for (const Appearance a : {Appearance::light, Appearance::dark}) {
      SCOPED_TRACE(palette.id + (a == Appearance::dark ? " dark" : " light"));
      const Rgba accent = resolveFieldColor(FieldColor::dorv, a, noTint);
      const Rgba label = resolveFieldColor(FieldColor::onDorv, a, noTint);
      EXPECT_GE(contrastRatio(wordOf(label), wordOf(accent)), 4.5);
    }
  }
  Palette::setCurrent(Palette::find("graphit"));
  EXPECT_EQ(resolveFieldColor(FieldColor::onDorv, Appearance::light, noTint), Rgba::fromWord(0xFFFFFF));
  EXPECT_EQ(resolveFieldColor(FieldColor::onDorv, Appearance::dark, noTint), Rgba::fromWord(0x141216));
}

}  // namespace
}  // namespace quindle::app
