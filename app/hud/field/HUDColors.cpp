/*
 * Turns a colour role into an RGBA value for the light or dark appearance. Surfaces, lines and
 * signal colours of the theme are taken as they are, while the tint and some of the text colours
 * first pass a legibility step against the panel's backgrounds. The mixed colours come from the
 * current palette, and the glow tones are fixed.
 */
#include "app/hud/field/HUDColors.h"

#include "app/theme/Theme.h"

namespace quindle::app {

std::uint32_t hudMaterialWord(Appearance appearance) { return appearance == Appearance::dark ? 0x2A2A2E : 0xF2F2F4; }

std::uint32_t legibleOnPanel(std::uint32_t word, Appearance appearance) {
  const Palette p = Palette::current();
  const bool dark = appearance == Appearance::dark;
  // What lies behind the panel is unknown, so the extreme that works against the panel's own tone
  // is assumed: white behind the dark one, black behind the light one.
  const std::uint32_t desktop = dark ? 0xFFFFFF : 0x000000;
  const std::uint32_t paper = dark ? p.paper.dark : p.paper.light;
  // Layers from back to front: the material over the desktop, then the paper over both.
  const std::uint32_t glass =
      mix(mix(desktop, hudMaterialWord(appearance), kHUDMaterialAlpha), paper, kFieldPaperOpacity);
  return legibleOn(word, {glass, paper, dark ? p.card.dark : p.card.light}, kPanelTextRatio,
                   dark ? 0xFFFFFF : 0x000000);
}

// Each channel keeps 55 %: 200 becomes 110.
std::uint32_t deepAccent(const Palette& palette) { return mix(palette.accent.light, 0x000000, 0.45); }

// A channel of 100 becomes 65 + 89.25, so 154.
std::uint32_t paleSecond(const Palette& palette) { return mix(palette.second.dark, 0xFFFFFF, 0.35); }

std::uint32_t toggleKnob(const Palette& palette) { return mix(palette.second.dark, 0xFFFFFF, 0.35); }

Rgba resolveHUDColor(HUDColor role, Appearance appearance, const DynamicColor& tint, double opacity) {
  auto word = [&](const DynamicColor& c) { return Rgba::fromWord(c.word(appearance), opacity); };
  auto text = [&](const DynamicColor& c) {
    return Rgba::fromWord(legibleOnPanel(c.word(appearance), appearance), opacity);
  };
  switch (role) {
    case HUDColor::clear:
      // The one role that ignores the opacity.
      return {0, 0, 0, 0};
    case HUDColor::white:
      return Rgba::fromWord(0xFFFFFF, opacity);
    case HUDColor::tint:
      return text(tint);
    case HUDColor::ink:
      return word(Theme::ink());
    case HUDColor::muted:
      return text(Theme::muted());
    case HUDColor::card:
      return word(Theme::card());
    case HUDColor::paper:
      return word(Theme::paper());
    case HUDColor::line:
      return word(Theme::line());
    case HUDColor::line2:
      return word(Theme::line2());
    case HUDColor::dorv:
      return word(Theme::dorv());
    case HUDColor::dorvText:
      return text(Theme::dorvText());
    case HUDColor::dorvSoft:
      return word(Theme::dorvSoft());
    case HUDColor::onDorv: {
      // As a filled button's label in the windows.
      const std::uint32_t dorv = Theme::dorv().word(appearance);
      // White needs a contrast of at least 4.5 to 1 on the accent; below that the label turns
      // near-black.
      return Rgba::fromWord(contrastRatio(0xFFFFFF, dorv) >= 4.5 ? 0xFFFFFF : 0x141216, opacity);
    }
    case HUDColor::rec:
      return word(Theme::rec());
    case HUDColor::ok:
      return word(Theme::ok());
    case HUDColor::warn:
      return word(Theme::warn());
    case HUDColor::warnSoft:
      return word(Theme::warnSoft());
    case HUDColor::warnText:
      return text(Theme::warnText());
    case HUDColor::deepAccent:
      return Rgba::fromWord(deepAccent(Palette::current()), opacity);
    case HUDColor::paleSecond:
      return Rgba::fromWord(paleSecond(Palette::current()), opacity);
    case HUDColor::toggleKnob:
      return Rgba::fromWord(toggleKnob(Palette::current()), opacity);
    case HUDColor::glowTop:
      return Rgba::fromWord(0xF3D9A8, opacity);
    case HUDColor::glowBottom:
      return Rgba::fromWord(0xC99A5B, opacity);
    case HUDColor::glowShadow:
      return Rgba::fromWord(0xE2A64A, opacity);
  }
  // Reached only by a value that no case names; it draws nothing.
  return {0, 0, 0, 0};
}

}  // namespace quindle::app
