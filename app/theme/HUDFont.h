// A font as the painted views ask for it: a size in points, a weight and a design (the system font, its
// serif or its rounded face). QtHUDFont turns one into a QFont; plain values, no toolkit.
#pragma once

namespace quindle::app {

enum class HUDFontWeight { regular, medium, semibold, bold };
enum class HUDFontDesign { standard, serif, rounded };

struct HUDFont {
  double size = 12;
  HUDFontWeight weight = HUDFontWeight::regular;
  HUDFontDesign design = HUDFontDesign::standard;
  bool monospacedDigits = false;
  bool operator==(const HUDFont&) const = default;
};

}  // namespace quindle::app
