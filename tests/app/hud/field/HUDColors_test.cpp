/*
 * Checks the arithmetic that derives HUD colours from a palette's accent and second colour, and
 * how a role resolves for a given appearance from the current palette, the passed tint or a fixed
 * value.
 */
#include "app/hud/field/HUDColors.h"

#include <gtest/gtest.h>

#include "app/theme/Palette.h"

namespace quindle::app {
namespace {

// The current palette is shared by the whole process, so it goes back to the first one after each
// test and a palette set here cannot reach later tests.
class HUDColorsTest : public testing::Test {
 protected:
  void TearDown() override { Palette::setCurrent(Palette::all().front()); }
};

TEST_F(HUDColorsTest, MixedColoursFromThePalette) {
  Palette p = Palette::find("pflaume");
  p.accent.light = 0x6B3FA0;
  // Red 0x6B is 107, and 107 × 0.55 = 58.85 rounds to 59, which is 0x3B.
  EXPECT_EQ(deepAccent(p), 0x3B2358U);  // each channel × 0.55, rounded
  // Dark second 0xC49A6C lightened 35 % toward white, per channel round(0.65 · c + 89.25).
  p.second.dark = 0xC49A6C;
  EXPECT_EQ(paleSecond(p), 0xD9BD9FU);
  EXPECT_EQ(toggleKnob(p), 0xD9BD9FU);
}

TEST_F(HUDColorsTest, RolesResolvePerAppearance) {
  Palette p = Palette::find("pflaume");
  p.accent = {0x4E305C, 0x7F4B7C};
  Palette::setCurrent(p);
  const DynamicColor tint = DynamicColor::fixed(0x112233, 0x445566);
  struct Case {
    HUDColor role;
    Appearance appearance;
    Rgba want;
  };
  // The deepAccent row asks for the dark appearance but still expects the light accent 0x4E305C
  // mixed with black.
  const Case cases[] = {
      // Text on the accent in the dark: each channel c of the dark accent becomes round(0.45 · c + 140.25).
      {HUDColor::dorvText, Appearance::dark, Rgba::fromWord(0xC5AEC4)},
      {HUDColor::dorvText, Appearance::light, Rgba::fromWord(0x4E305C)},
      {HUDColor::tint, Appearance::dark, Rgba::fromWord(0x445566)},
      {HUDColor::rec, Appearance::light, Rgba::fromWord(0x9E2B45)},
      {HUDColor::warnSoft, Appearance::dark, Rgba::fromWord(0x3D3418)},
      {HUDColor::deepAccent, Appearance::dark, Rgba::fromWord(mix(0x4E305C, 0, 0.45))},
      {HUDColor::clear, Appearance::light, Rgba{0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    EXPECT_EQ(resolveHUDColor(c.role, c.appearance, tint), c.want);
  }
  EXPECT_EQ(resolveHUDColor(HUDColor::paper, Appearance::light, tint, 0.55).alpha, 0.55);
}

}  // namespace
}  // namespace quindle::app
