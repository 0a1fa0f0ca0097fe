// app/theme/: colours, palettes, fonts, symbols and the shared controls every painted view uses. Uses base/
// only.
//
// The application's colours: fixed status colours, colours that follow the current palette (read again at
// every resolution), eight speaker colours and the nebula background. Callable from any thread.
#pragma once

#include <array>
#include <cstddef>

#include "app/theme/Color.h"

namespace quindle::app::Theme {

// Fixed status colours, made once.
const DynamicColor& rec();
const DynamicColor& ok();
const DynamicColor& warn();
const DynamicColor& warnSoft();
const DynamicColor& warnText();

// Palette colours: each reads the current palette when it is resolved.
DynamicColor dorv();
DynamicColor bronze();
DynamicColor paper();
DynamicColor card();
DynamicColor ink();
DynamicColor muted();
DynamicColor line();
DynamicColor dorvText();
DynamicColor dorvSoft();
DynamicColor bronzeText();
DynamicColor line2();

// Eight opaque speaker colours, the same in both appearances.
const std::array<Rgba, 8>& speakers();
// The colour of the speaker at this position of a transcript's speaker list; the ninth repeats the first.
Rgba speakerColor(std::size_t position);

enum class Corner { topLeading, topTrailing };

struct RadialGradient {
  Rgba from;  // at the centre
  Rgba to;    // fully clear
  Corner center;
  double startRadius;
  double endRadius;
};

// The main window's background: two radial gradients, the first drawn below, taken from the current
// palette's light words when the view is built.
struct Nebula {
  std::array<RadialGradient, 2> layers;
};
Nebula nebula();

}  // namespace quindle::app::Theme
