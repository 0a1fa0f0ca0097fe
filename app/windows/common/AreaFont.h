// The desktop's font for the windows' areas at a size in points (one point a pixel at scale 1, half points
// rounded to whole pixels), in a weight and optionally the desktop's serif. Main thread only.
#pragma once

#include <QFont>

#include <cmath>

#include "app/theme/DesktopFonts.h"

namespace quindle::app {

[[nodiscard]] inline QFont areaFont(double size, QFont::Weight weight = QFont::Normal, bool serif = false) {
  QFont f = desktopFont(size, weight, serif ? FontFamily::serif : FontFamily::sans);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

}  // namespace quindle::app
