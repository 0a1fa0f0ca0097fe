// The field's fonts in Qt: DejaVu Sans for the standard and rounded designs, DejaVu Serif for the serif one,
// and a text measurer over them. Sizes are points of the field, which are pixels at scale 1 whatever the
// screen's dots per inch, so a font is made at a multiple of its size and drawn through a painter scaled
// back by the same factor: half points (12.5, 9.5) stay exact and every device measures alike.
// Main thread only (Qt's font machinery).
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <map>
#include <string_view>
#include <tuple>

#include "app/HUD/HUDField.h"

namespace quindle::app {

// A font made at kHUDFontScale times its size; draw it with the painter scaled by 1 / kHUDFontScale.
inline constexpr double kHUDFontScale = 16;

[[nodiscard]] QFont hudQtFont(const HUDFont& font);
[[nodiscard]] inline QString qstr(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

class QtTextMeasurer final : public HUDTextMeasurer {
 public:
  [[nodiscard]] double width(std::string_view text, const HUDFont& font) const override;
  [[nodiscard]] double lineHeight(const HUDFont& font) const override;
  // A symbol is a square 1.2 times the font size, like a glyph of the symbol font.
  [[nodiscard]] Size symbolSize(std::string_view name, const HUDFont& font) const override;

 private:
  // Finding a font is slow next to measuring with it: one metrics object per font, kept.
  const QFontMetricsF& metrics(const HUDFont& font) const;
  mutable std::map<std::tuple<long, int, int>, QFontMetricsF> metrics_;
};

}  // namespace quindle::app
