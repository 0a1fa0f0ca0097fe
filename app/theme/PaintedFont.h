// A font as the painted views ask for it: a size in points, a weight and a design (the system font, its
// serif or its rounded face). QtPaintedFont turns one into a QFont; plain values, no toolkit.
#pragma once

namespace quindle::app {

enum class PaintedFontWeight { regular, medium, semibold, bold };
enum class PaintedFontDesign { standard, serif, rounded };

struct PaintedFont {
  double size = 12;
  PaintedFontWeight weight = PaintedFontWeight::regular;
  PaintedFontDesign design = PaintedFontDesign::standard;
  bool monospacedDigits = false;
  bool operator==(const PaintedFont&) const = default;
};

}  // namespace quindle::app
