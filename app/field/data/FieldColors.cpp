/*
 * Turns a colour role into a paintable colour for the light or dark appearance. Plain theme roles
 * take the theme's word for that appearance as it is, while tint, muted, dorvText and warnText
 * first pass through legibleOnPanel(), which checks them against the backdrops a panel can have.
 * The roles mixed from the palette and the fixed ones ignore the appearance, so they look the same
 * in both.
 */
#include "app/field/data/FieldColors.h"

#include "app/theme/Theme.h"

namespace quindle::app {

std::uint32_t fieldMaterialWord(Appearance appearance) { return appearance == Appearance::dark ? 0x2A2A2E : 0xF2F2F4; }

std::uint32_t legibleOnPanel(std::uint32_t word, Appearance appearance) {
  const Palette p = Palette::current();
  const bool dark = appearance == Appearance::dark;
  const std::uint32_t desktop = dark ? 0xFFFFFF : 0x000000;
  const std::uint32_t paper = dark ? p.paper.dark : p.paper.light;
  // Built from the back forwards: the desktop, 82 % of the material over it, then 55 % of the
  // paper over both. In the light appearance a material channel of 0xF2 (242) over black comes to
  // 242 · 0.82 ≈ 198 before the paper is laid on.
  const std::uint32_t glass =
      mix(mix(desktop, fieldMaterialWord(appearance), kFieldMaterialAlpha), paper, kFieldPaperOpacity);
  return legibleOn(word, {glass, paper, dark ? p.card.dark : p.card.light}, kPanelTextRatio,
                   dark ? 0xFFFFFF : 0x000000);
}

std::uint32_t deepAccent(const Palette& palette) { return mix(palette.accent.light, 0x000000, 0.45); }

std::uint32_t paleSecond(const Palette& palette) { return mix(palette.second.dark, 0xFFFFFF, 0.35); }

// A channel of 100 becomes 65 + 89.25 = 154.25, so 154.
std::uint32_t toggleKnob(const Palette& palette) { return mix(palette.second.dark, 0xFFFFFF, 0.35); }

Rgba resolveFieldColor(FieldColor role, Appearance appearance, const DynamicColor& tint, double opacity) {
  auto word = [&](const DynamicColor& c) { return Rgba::fromWord(c.word(appearance), opacity); };
  auto text = [&](const DynamicColor& c) {
    return Rgba::fromWord(legibleOnPanel(c.word(appearance), appearance), opacity);
  };
  switch (role) {
    case FieldColor::clear:
      return {0, 0, 0, 0};
    case FieldColor::white:
      return Rgba::fromWord(0xFFFFFF, opacity);
    case FieldColor::tint:
      return text(tint);
    case FieldColor::ink:
      return word(Theme::ink());
    case FieldColor::muted:
      return text(Theme::muted());
    case FieldColor::card:
      return word(Theme::card());
    case FieldColor::paper:
      return word(Theme::paper());
    case FieldColor::line:
      return word(Theme::line());
    case FieldColor::line2:
      return word(Theme::line2());
    case FieldColor::dorv:
      return word(Theme::dorv());
    case FieldColor::dorvText:
      return text(Theme::dorvText());
    case FieldColor::dorvSoft:
      return word(Theme::dorvSoft());
    // The label depends on the accent's own lightness, so it can differ between the two
    // appearances of one palette.
    case FieldColor::onDorv: {
      // As a filled button's label in the windows.
      const std::uint32_t dorv = Theme::dorv().word(appearance);
      return Rgba::fromWord(contrastRatio(0xFFFFFF, dorv) >= 4.5 ? 0xFFFFFF : 0x141216, opacity);
    }
    case FieldColor::rec:
      return word(Theme::rec());
    case FieldColor::ok:
      return word(Theme::ok());
    case FieldColor::warn:
      return word(Theme::warn());
    case FieldColor::warnSoft:
      return word(Theme::warnSoft());
    case FieldColor::warnText:
      return text(Theme::warnText());
    case FieldColor::deepAccent:
      return Rgba::fromWord(deepAccent(Palette::current()), opacity);
    case FieldColor::paleSecond:
      return Rgba::fromWord(paleSecond(Palette::current()), opacity);
    case FieldColor::toggleKnob:
      return Rgba::fromWord(toggleKnob(Palette::current()), opacity);
    case FieldColor::glowTop:
      return Rgba::fromWord(0xF3D9A8, opacity);
    case FieldColor::glowBottom:
      return Rgba::fromWord(0xC99A5B, opacity);
    case FieldColor::glowShadow:
      return Rgba::fromWord(0xE2A64A, opacity);
  }
  // Reached only by a value without a case above; such a role would be invisible.
  return {0, 0, 0, 0};
}

}  // namespace quindle::app
