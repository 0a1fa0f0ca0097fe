/*
 * Gives the floating panels their shared X11 connection, the conversion between Qt's top-left and
 * the panels' bottom-left screen coordinates, and rounded window shapes. Both conversions flip
 * about the primary screen's height, so they undo each other up to rounding.
 */
#include "app/field/qt/QtFloatingPanel.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace quindle::app {

namespace x11 = platform::desktop::x11;

// Opened at the first call and kept, null or not, until the process ends; QGuiApplication must
// exist by then, as its platform name decides. Null on platforms other than xcb.
const x11::X11Connection* floatingPanelWindowManager() {
  static const std::unique_ptr<x11::X11Connection> connection = []() -> std::unique_ptr<x11::X11Connection> {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
    const char* display = std::getenv("DISPLAY");
    std::string why;
    return x11::X11Connection::open(display != nullptr ? display : "", why);
  }();
  return connection.get();
}

double screenFlipHeight() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  return primary != nullptr ? primary->geometry().height() : 0;
}

Rect fromQtScreen(const QRect& r) {
  // On a screen 1080 high, a rectangle 50 high at y 100 lands at y 930.
  return flipRect(makeRect(r.x(), r.y(), r.width(), r.height()), screenFlipHeight());
}

QRect toQtScreen(const Rect& r) {
  const Rect qt = flipRect(r, screenFlipHeight());
  auto whole = [](double v) { return static_cast<int>(std::lround(v)); };
  return {whole(qt.origin.x), whole(qt.origin.y), whole(qt.size.width), whole(qt.size.height)};
}

QRegion roundedOutline(Size size, double cornerRadius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, size.width, size.height), cornerRadius, cornerRadius);
  return QRegion(path.toFillPolygon().toPolygon());
}

void shapeToRoundedRect(QWidget& window, Size size, double cornerRadius) {
  window.setMask(roundedOutline(size, cornerRadius));
}

}  // namespace quindle::app
