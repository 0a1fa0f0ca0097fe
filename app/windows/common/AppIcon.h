// The application's icon as the windows show it: the scalable icon the desktop entry installs, compiled
// into the program (so it shows from a build folder as from an installed tree), its face in the colour
// theme's accent so that it sits in every palette as the tray and the desktop's launcher show it in blue.
// Made once per accent on first use. Main thread only.
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace quindle::app {

// Paints the icon filling `box` with its face in `accent`; without the compiled-in drawing, the microphone
// on a rounded square of the accent.
void paintAppIcon(QPainter& painter, const QRectF& box, const QColor& accent);

}  // namespace quindle::app
