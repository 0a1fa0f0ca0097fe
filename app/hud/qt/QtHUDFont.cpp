#include "app/hud/qt/QtHUDFont.h"

#include <QFontMetricsF>

#include <cmath>

namespace quindle::app {

QFont hudQtFont(const HUDFont& font) {
  QFont f(font.design == HUDFontDesign::serif ? QStringLiteral("DejaVu Serif") : QStringLiteral("DejaVu Sans"));
  f.setPixelSize(static_cast<int>(std::lround(font.size * kHUDFontScale)));
  switch (font.weight) {
    case HUDFontWeight::regular:
      f.setWeight(QFont::Normal);
      break;
    case HUDFontWeight::medium:
      f.setWeight(QFont::Medium);
      break;
    case HUDFontWeight::semibold:
      // DejaVu has no semibold face, and its bold sans runs wider than the system font the field's fixed
      // widths were drawn for ("Abbrechen" would not fit its band part): sans texts take the book face,
      // serif headings and numbers the bold one.
      f.setWeight(font.design == HUDFontDesign::serif ? QFont::Bold : QFont::Normal);
      break;
    case HUDFontWeight::bold:
      f.setWeight(QFont::Bold);
      break;
  }
  // Outlines unhinted: widths then scale with the size, and the same text measures the same everywhere.
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

QtTextMeasurer::Measured& QtTextMeasurer::metrics(const HUDFont& font) const {
  const std::tuple<long, int, int> key{std::lround(font.size * kHUDFontScale), static_cast<int>(font.weight),
                                       static_cast<int>(font.design)};
  auto it = metrics_.find(key);
  if (it == metrics_.end()) it = metrics_.emplace(key, Measured{QFontMetricsF(hudQtFont(font)), {}}).first;
  return it->second;
}

double QtTextMeasurer::width(std::string_view text, const HUDFont& font) const {
  // Fitting a text tries it at several sizes and lengths, and the field is laid out anew for every count:
  // the same texts come back again and again. The kept widths are let go at a bound, since each count and
  // each shortened name is one more.
  static constexpr std::size_t kKeptWidths = 4096;
  Measured& m = metrics(font);
  if (const auto found = m.widths.find(text); found != m.widths.end()) return found->second;
  if (m.widths.size() >= kKeptWidths) m.widths.clear();
  const double width = m.metrics.horizontalAdvance(qstr(text)) / kHUDFontScale;
  m.widths.emplace(std::string(text), width);
  return width;
}

double QtTextMeasurer::lineHeight(const HUDFont& font) const { return metrics(font).metrics.height() / kHUDFontScale; }

Size QtTextMeasurer::symbolSize(std::string_view /*name*/, const HUDFont& font) const {
  return {font.size * 1.2, font.size * 1.2};
}

}  // namespace quindle::app
