// The colour roles the field description names, and how they resolve to colours: the theme's colours for
// the light or dark appearance, the field's tint, and the few colours the field mixes from the palette.
#pragma once

#include <cstdint>

#include "app/theme/Color.h"
#include "app/theme/Palette.h"

namespace quindle::app {

enum class HUDColor {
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

// The palette's light accent darkened 45 % toward black.
[[nodiscard]] std::uint32_t deepAccent(const Palette& palette);
// The palette's dark second colour lightened 35 % toward white.
[[nodiscard]] std::uint32_t paleSecond(const Palette& palette);
// The dark second colour with each channel c made round(0.65 · c + 89.25).
[[nodiscard]] std::uint32_t toggleKnob(const Palette& palette);

// The colour of a role in an appearance, from the current palette; `tint` stands for HUDColor::tint.
// `clear` is fully transparent; every other role is opaque before `opacity` is applied.
[[nodiscard]] Rgba resolveHUDColor(HUDColor role, Appearance appearance, const DynamicColor& tint, double opacity = 1);

}  // namespace quindle::app
