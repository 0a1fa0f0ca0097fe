// Qt for the floating field's widget tests: one application on the offscreen platform (unless a test
// desktop's display was chosen before), and pointer events sent straight to a widget the way the window
// system would deliver them. Points are the field's own: origin at its bottom left, y up.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>

#include "app/field/data/FieldGeometry.h"

// Include in one file per test program: fontconfig keeps a match pattern for good the first time Qt looks
// a font family up, which the leak checker would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quindle::app::testing_field {

inline QApplication& qtApp() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "hud_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: the web engine the application library links tears down badly at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The widget-local point (top left, y down) of a field point.
inline QPointF local(const QWidget& w, Point p) { return {p.x, w.height() - p.y}; }

inline void send(QWidget& w, QEvent::Type type, Point p, Qt::MouseButton button, Qt::MouseButtons held) {
  const QPointF at = local(w, p);
  QMouseEvent e(type, at, w.mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
}

inline void press(QWidget& w, Point p, Qt::MouseButton b = Qt::LeftButton) {
  send(w, QEvent::MouseButtonPress, p, b, b);
}
inline void moveHeld(QWidget& w, Point p) { send(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
inline void moveFree(QWidget& w, Point p) { send(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
inline void release(QWidget& w, Point p, Qt::MouseButton b = Qt::LeftButton) {
  send(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}
inline void click(QWidget& w, Point p) {
  press(w, p);
  release(w, p);
}

}  // namespace quindle::app::testing_field
