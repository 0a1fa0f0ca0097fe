/*
 * Supplies the interface's colours by role. Those that follow the palette wrap a function that
 * reads Palette::current() when it runs, so they hold the rule for a colour and not its value.
 * Text colours derived from the palette pass through legibleText last, while status and speaker
 * colours start from values written here. nebula differs: it works out its values at the call and
 * has to be called again after a change of palette.
 */
#include "app/theme/Theme.h"

#include "app/theme/Palette.h"

namespace quindle::app::Theme {
namespace {

using Role = ColorPair Palette::*;

bool isDark(Appearance appearance) { return appearance == Appearance::dark; }

// Text in these colours stands on the palette's paper or card: each is made legible there (WCAG AA's 4.5:1
// with a margin for the glass and the glow the windows draw behind some of it), keeping its hue where it can.
constexpr double kTextRatio = 5.0;

// Passes both paper and card of the one appearance, as the text may stand on either, with white as
// the limit on dark and black on light.
std::uint32_t legibleText(std::uint32_t word, Appearance appearance) {
  const Palette p = Palette::current();
  const bool dark = appearance == Appearance::dark;
  return legibleOn(word, {dark ? p.paper.dark : p.paper.light, dark ? p.card.dark : p.card.light}, kTextRatio,
                   dark ? 0xFFFFFF : 0x000000);
}

// Captures which field to read, not its value: &Palette::accent means the accent of whatever
// palette is current when the function runs.
DynamicColor fromPalette(Role role) {
  return DynamicColor([role](Appearance appearance) {
    const ColorPair pair = Palette::current().*role;
    return isDark(appearance) ? pair.dark : pair.light;
  });
}

}  // namespace

// Can be static although it depends on the palette: the function is what is kept, and legibleText
// asks for the current palette inside it.
const DynamicColor& rec() {
  static const DynamicColor c(
      [](Appearance appearance) { return legibleText(isDark(appearance) ? 0xC2425F : 0x9E2B45, appearance); });
  return c;
}
const DynamicColor& ok() {
  static const DynamicColor c = DynamicColor::fixed(0x3F6B4F, 0x7FB08F);
  return c;
}
const DynamicColor& warn() {
  static const DynamicColor c = DynamicColor::fixed(0xE8A900, 0xF6C445);
  return c;
}
const DynamicColor& warnSoft() {
  static const DynamicColor c = DynamicColor::fixed(0xFFF3C4, 0x3D3418);
  return c;
}
const DynamicColor& warnText() {
  static const DynamicColor c = DynamicColor::fixed(0x5A4200, 0xF6D97A);
  return c;
}

DynamicColor dorv() { return fromPalette(&Palette::accent); }
DynamicColor bronze() { return fromPalette(&Palette::second); }
DynamicColor paper() { return fromPalette(&Palette::paper); }
DynamicColor card() { return fromPalette(&Palette::card); }
DynamicColor ink() { return fromPalette(&Palette::ink); }
DynamicColor muted() {
  return DynamicColor([](Appearance appearance) {
    const Palette p = Palette::current();
    return legibleText(isDark(appearance) ? p.muted.dark : p.muted.light, appearance);
  });
}
DynamicColor line() { return fromPalette(&Palette::line); }

DynamicColor dorvText() {
  return DynamicColor([](Appearance appearance) {
    const Palette p = Palette::current();
    // Mixed first and checked last; mixing after legibleText could undo the contrast it reached.
    return legibleText(isDark(appearance) ? mix(p.accent.dark, 0xFFFFFF, 0.55) : p.accent.light, appearance);
  });
}

DynamicColor dorvSoft() {
  return DynamicColor([](Appearance appearance) {
    const Palette p = Palette::current();
    // Does not go through legibleText, so its contrast as a text colour is not assured.
    return isDark(appearance) ? mix(p.accent.dark, p.paper.dark, 0.7) : mix(p.accent.light, 0xFFFFFF, 0.88);
  });
}

DynamicColor bronzeText() {
  return DynamicColor([](Appearance appearance) {
    const Palette p = Palette::current();
    return legibleText(isDark(appearance) ? mix(p.second.dark, 0xFFFFFF, 0.2) : mix(p.second.light, 0x000000, 0.25),
                       appearance);
  });
}

DynamicColor line2() {
  return DynamicColor([](Appearance appearance) {
    const Palette p = Palette::current();
    return isDark(appearance) ? mix(p.line.dark, p.muted.dark, 0.15) : mix(p.line.light, p.muted.light, 0.15);
  });
}

const std::array<Rgba, 8>& speakers() {
  static const std::array<Rgba, 8> colors = {
      Rgba::fromWord(0x4E305C), Rgba::fromWord(0x7F4B7C), Rgba::fromWord(0xA07A52), Rgba::fromWord(0x5C5470),
      Rgba::fromWord(0x8C5A6E), Rgba::fromWord(0x6B5B3E), Rgba::fromWord(0x3E3552), Rgba::fromWord(0x9A7C8E),
  };
  return colors;
}

// Wraps round after eight: position 8 takes the first colour again and 17 the second.
Rgba speakerColor(std::size_t position) { return speakers()[position % speakers().size()]; }

Nebula nebula() {
  const Palette p = Palette::current();
  // The light values serve both appearances. The palette's glow scales them: at 1 the two get 0.35
  // and 0.22, at 0 both get 0.
  const Rgba accent = Rgba::fromWord(p.accent.light, p.glow * 0.35);
  const Rgba second = Rgba::fromWord(p.second.light, p.glow * 0.22);
  const Rgba clear{0, 0, 0, 0};
  return Nebula{{RadialGradient{accent, clear, Corner::topLeading, 0, 380},
                 RadialGradient{second, clear, Corner::topTrailing, 0, 320}}};
}

}  // namespace quindle::app::Theme
