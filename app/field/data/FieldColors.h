// The colour roles the field description names, and how they resolve to colours: the theme's colours for
// the light or dark appearance, the field's tint, and the few colours the field mixes from the palette.
#pragma once

#include <cstdint>

#include "app/theme/Color.h"
#include "app/theme/Palette.h"

namespace quindle::app {

enum class FieldColor {
  clear,
  white,
  tint,  // the colour handed to show()
  ink,
  muted,
  card,
  paper,
  line,
  line2,
  dorv,
  dorvText,
  dorvSoft,  // the soft accent of a selected row
  onDorv,    // a label on the accent: white where it is legible there, else near-black
  rec,
  ok,
  warn,
  warnSoft,
  warnText,
  deepAccent,  // the glow button's text, the tip bubble
  paleSecond,  // the glow button's middle, the tip's light bulb
  toggleKnob,  // the knob of a switch that is on
  glowTop,     // the glow button's gradient and shadow: fixed warm gold tones
  glowBottom,
  glowShadow,
};

// The field's glass: a translucent fill of this colour under the field's paper, which lies on it at
// kFieldPaperOpacity.
inline constexpr double kFieldMaterialAlpha = 0.82;
inline constexpr double kFieldPaperOpacity = 0.55;
[[nodiscard]] std::uint32_t fieldMaterialWord(Appearance appearance);

// The panels' text colours (muted, accent and warning text, the state's tint) are moved toward black
// (light) or white (dark) until they reach this ratio on the card and on the paper over the glass, with a black desktop
// behind a light field and a white one behind a dark field: a small text's antialiased strokes stay short of its
// colour, and the glass lets the desktop through.
inline constexpr double kPanelTextRatio = 6.0;
[[nodiscard]] std::uint32_t legibleOnPanel(std::uint32_t word, Appearance appearance);

// The palette's light accent darkened 45 % toward black.
[[nodiscard]] std::uint32_t deepAccent(const Palette& palette);
// The palette's dark second colour lightened 35 % toward white.
[[nodiscard]] std::uint32_t paleSecond(const Palette& palette);
// The dark second colour with each channel c made round(0.65 · c + 89.25).
[[nodiscard]] std::uint32_t toggleKnob(const Palette& palette);

// The colour of a role in an appearance, from the current palette; `tint` stands for FieldColor::tint.
// `clear` is fully transparent; every other role is opaque before `opacity` is applied.
[[nodiscard]] Rgba resolveFieldColor(FieldColor role, Appearance appearance, const DynamicColor& tint,
                                     double opacity = 1);

}  // namespace quindle::app
