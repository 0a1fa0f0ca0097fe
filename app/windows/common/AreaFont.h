// The system font of the windows' areas at a size in points (one point a pixel at scale 1, half points
// rounded to whole pixels), in a weight and optionally its serif face. Main thread only.
#pragma once

#include <QFont>

#include <cmath>

namespace quindle::app {

[[nodiscard]] inline QFont areaFont(double size, QFont::Weight weight = QFont::Normal, bool serif = false) {
  QFont f(serif ? QStringLiteral("DejaVu Serif") : QStringLiteral("DejaVu Sans"));
  f.setPixelSize(static_cast<int>(std::lround(size)));
  // DejaVu has no semibold or medium face: semibold takes the bold one, medium the book one.
  f.setWeight(weight >= QFont::DemiBold ? QFont::Bold : QFont::Normal);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

}  // namespace quindle::app
