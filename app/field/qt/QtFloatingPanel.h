// What the floating panels on Qt (the floating field, its tip and the target picker) share: the one
// connection that speaks to the window manager beside Qt's own, the conversion between Qt's top-left
// screen coordinates and the bottom-left points of FieldGeometry.h, the rounded outline, and the window shape
// used when no compositor runs. Main thread only.
#pragma once

#include <QRect>
#include <QRegion>

class QWidget;

#include "app/field/data/FieldGeometry.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::app {

// Opened at the first call, on X11 only; nullptr elsewhere or when the display cannot be opened.
[[nodiscard]] const platform::desktop::x11::X11Connection* floatingPanelWindowManager();

// The height that bottom-left screen coordinates are flipped in: the main screen's full height.
[[nodiscard]] double screenFlipHeight();

// A Qt screen rectangle in bottom-left points, and back (whole pixels).
[[nodiscard]] Rect fromQtScreen(const QRect& r);
[[nodiscard]] QRect toQtScreen(const Rect& r);

// The rounded outline a panel draws, in whole pixels of its window: what takes its clicks.
[[nodiscard]] QRegion roundedOutline(Size size, double cornerRadius);

// Without a compositor translucent corners show black: the window takes the rounded outline as its shape.
void shapeToRoundedRect(QWidget& window, Size size, double cornerRadius);

}  // namespace quindle::app
