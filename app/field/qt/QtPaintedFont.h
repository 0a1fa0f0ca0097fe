// The field's fonts in Qt: the desktop's font for the standard and rounded designs, its serif for the serif
// one (DesktopFonts.h), and a text measurer over them. Sizes are points of the field, which are pixels at scale 1
// whatever the screen's dots per inch, so a font is made at a multiple of its size and drawn through a painter scaled
// back by the same factor: half points (12.5, 9.5) stay exact and every device measures alike.
// Main thread only (Qt's font machinery).
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "app/field/data/FieldDescription.h"

namespace quindle::app {

// A font made at kFieldFontScale times its size; draw it with the painter scaled by 1 / kFieldFontScale.
inline constexpr double kFieldFontScale = 16;

[[nodiscard]] QFont qtPaintedFont(const PaintedFont& font);
[[nodiscard]] inline QString qstr(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

class QtTextMeasurer final : public FieldTextMeasurer {
 public:
  [[nodiscard]] double width(std::string_view text, const PaintedFont& font) const override;
  [[nodiscard]] double lineHeight(const PaintedFont& font) const override;
  // A symbol is a square 1.2 times the font size, like a glyph of the symbol font.
  [[nodiscard]] Size symbolSize(std::string_view name, const PaintedFont& font) const override;

 private:
  // Finding a font is slow next to measuring with it, and measuring (shaping) slow next to looking a
  // width up: one metrics object per font, kept with the widths it gave.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct Measured {
    QFontMetricsF metrics;
    std::unordered_map<std::string, double, TextHash, std::equal_to<>> widths;
  };
  Measured& metrics(const PaintedFont& font) const;
  mutable std::map<std::tuple<long, int, int>, Measured> metrics_;
};

}  // namespace quindle::app
