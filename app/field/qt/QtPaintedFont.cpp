#include "app/field/qt/QtPaintedFont.h"

#include <QFontMetricsF>

#include <cmath>

#include "app/theme/DesktopFonts.h"

namespace quindle::app {

QFont qtPaintedFont(const PaintedFont& font) {
  const FontFamily family = font.design == PaintedFontDesign::serif ? FontFamily::serif : FontFamily::sans;
  int weight = QFont::Normal;
  switch (font.weight) {
    case PaintedFontWeight::regular:
      break;
    case PaintedFontWeight::medium:
      weight = QFont::Medium;
      break;
    case PaintedFontWeight::semibold:
      weight = QFont::DemiBold;
      // A sans family without a semibold or medium face would take its bold, which runs wider than the
      // field's fixed widths were drawn for ("Abbrechen" would not fit its band part): the book face then.
      if (family == FontFamily::sans && drawnWeight(desktopFamily(family), QFont::DemiBold) == QFont::Bold) {
        weight = QFont::Normal;
      }
      break;
    case PaintedFontWeight::bold:
      weight = QFont::Bold;
      break;
  }
  // The field's parts have fixed sizes: its fonts keep the design's sizes whatever the desktop's.
  QFont f = desktopFont(font.size * kFieldFontScale, weight, family, false);
  // Outlines unhinted: widths then scale with the size, and the same text measures the same everywhere.
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

QtTextMeasurer::Measured& QtTextMeasurer::metrics(const PaintedFont& font) const {
  const std::tuple<long, int, int> key{std::lround(font.size * kFieldFontScale), static_cast<int>(font.weight),
                                       static_cast<int>(font.design)};
  auto it = metrics_.find(key);
  if (it == metrics_.end()) it = metrics_.emplace(key, Measured{QFontMetricsF(qtPaintedFont(font)), {}}).first;
  return it->second;
}

double QtTextMeasurer::width(std::string_view text, const PaintedFont& font) const {
  // Fitting a text tries it at several sizes and lengths, and the field is laid out anew for every count:
  // the same texts come back again and again. The kept widths are let go at a bound, since each count and
  // each shortened name is one more.
  static constexpr std::size_t kKeptWidths = 4096;
  Measured& m = metrics(font);
  if (const auto found = m.widths.find(text); found != m.widths.end()) return found->second;
  if (m.widths.size() >= kKeptWidths) m.widths.clear();
  const double width = m.metrics.horizontalAdvance(qstr(text)) / kFieldFontScale;
  m.widths.emplace(std::string(text), width);
  return width;
}

double QtTextMeasurer::lineHeight(const PaintedFont& font) const {
  return metrics(font).metrics.height() / kFieldFontScale;
}

Size QtTextMeasurer::symbolSize(std::string_view /*name*/, const PaintedFont& font) const {
  return {font.size * 1.2, font.size * 1.2};
}

}  // namespace quindle::app
