/*
 * Shows a Qt widget on a compositor layer surface while Qt itself keeps no window on screen for
 * it. One connection per process is opened on first use, and attach() creates surfaces on it.
 * Paint events caught by the event filter become a queued render, which draws the widget into an
 * image and presents that. Pointer events travel the other way: the surface's callback turns them
 * into Qt events sent straight to the widget. The flags for shown, queued and rendering tie these
 * paths together, so all of it must stay on one thread.
 */
#include "app/field/qt/QtLayerSurface.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>
#include <cstdlib>

namespace quindle::app {

namespace wl = platform::desktop::wayland;

namespace {

// Members are destroyed in reverse order, so the notifier goes before the connection whose
// descriptor it watches.
struct Shell {
  std::unique_ptr<wl::LayerShell> shell;
  std::unique_ptr<QSocketNotifier> watch;
  std::string problem;
};

bool onWaylandPlatform() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

// Qt on X11 inside a sway session: the compositor's layer shell is reachable beside XWayland.
bool xwaylandUnderSway() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* sway = std::getenv("SWAYSOCK");
  return QGuiApplication::platformName() == QStringLiteral("xcb") && wayland != nullptr && *wayland != '\0' &&
         sway != nullptr && *sway != '\0';
}

Shell& theShell() {
  // Built once per process: a failed attempt is kept as well, with its reason, and is not tried
  // again.
  static Shell s = [] {
    Shell made;
    if (!onWaylandPlatform() && !xwaylandUnderSway()) {
      made.problem = "Qt does not run on its Wayland platform";
      return made;
    }
    const char* display = std::getenv("WAYLAND_DISPLAY");
    made.shell = wl::LayerShell::open(display != nullptr ? display : "", made.problem);
    if (made.shell) {
      made.watch = std::make_unique<QSocketNotifier>(made.shell->fd(), QSocketNotifier::Read);
      QObject::connect(made.watch.get(), &QSocketNotifier::activated, made.watch.get(),
                       [notifier = made.watch.get(), shell = made.shell.get()] {
                         // A compositor gone takes the surfaces with it; the application ends with it anyway.
                         if (!shell->dispatch()) notifier->setEnabled(false);
                       });
    }
    return made;
  }();
  return s;
}

Qt::MouseButton qtButton(std::uint32_t button) {
  switch (button) {
    case 0x110:
      return Qt::LeftButton;
    case 0x111:
      return Qt::RightButton;
    case 0x112:
      return Qt::MiddleButton;
    default:
      return Qt::NoButton;
  }
}

}  // namespace

wl::LayerShell* QtLayerSurface::shell() { return theShell().shell.get(); }

const std::string& QtLayerSurface::problem() { return theShell().problem; }

bool QtLayerSurface::onXWayland() { return !onWaylandPlatform() && shell() != nullptr; }

std::unique_ptr<QtLayerSurface> QtLayerSurface::attach(QWidget& widget, std::string nameSpace, Where where) {
  // Tested before shell(), so a panel that does not want XWayland opens no connection here.
  if (!onWaylandPlatform() && where != Where::xwaylandToo) return nullptr;
  wl::LayerShell* s = shell();
  if (s == nullptr) return nullptr;
  // Plain new, because the constructor is private and std::make_unique could not reach it.
  return std::unique_ptr<QtLayerSurface>(new QtLayerSurface(widget, s->createSurface(std::move(nameSpace))));
}

QtLayerSurface::QtLayerSurface(QWidget& widget, std::unique_ptr<wl::LayerSurface> surface)
    : widget_(widget), surface_(std::move(surface)) {
  // Qt keeps the widget "shown" (it paints, takes events, answers isVisible) without a window on screen.
  widget_.setAttribute(Qt::WA_DontShowOnScreen);
  widget_.installEventFilter(this);
  surface_->onPointer = [this](const wl::SurfacePointer& e) { pointer(e); };
}

QtLayerSurface::~QtLayerSurface() {
  widget_.removeEventFilter(this);
  surface_->onPointer = nullptr;
}

QPoint QtLayerSurface::outputOffset() const {
  // The surface is placed from the corner of the output it is on; Qt's coordinates span every screen.
  const QScreen* screen = QGuiApplication::screenAt(widget_.geometry().center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().topLeft() : QPoint();
}

void QtLayerSurface::geometryChanged() {
  const QRect g = widget_.geometry();
  // With a second screen starting at (1920, 0), a widget at (2000, 50) is placed at (80, 50).
  const QPoint corner = g.topLeft() - outputOffset();
  surface_->place(corner.x(), corner.y(), g.width(), g.height());
  // The whole-widget region depends on the size, so it is sent again here. A region given through
  // setInputRegion() is left as it was: after a resize the caller has to set a new one.
  if (wholeInput_) surface_->setInputRegion({{0, 0, g.width(), g.height()}});
  if (shown_) scheduleRender();
}

void QtLayerSurface::setInputRegion(const QRegion& region) {
  wholeInput_ = false;
  input_ = region;
  std::vector<wl::SurfaceRect> rects;
  for (const QRect& r : region) rects.push_back({r.x(), r.y(), r.width(), r.height()});
  surface_->setInputRegion(std::move(rects));
  if (shown_) scheduleRender();
}

void QtLayerSurface::show() {
  // Set first, since render() does nothing while this is false. The direct render() below also
  // clears the request geometryChanged() has just queued, so its timer finds nothing to do.
  shown_ = true;
  geometryChanged();
  render();
}

void QtLayerSurface::hide() {
  shown_ = false;
  // A timer already queued still fires, but sees the cleared flag and draws nothing.
  renderQueued_ = false;
  surface_->hide();
}

void QtLayerSurface::redraw() {
  if (shown_) scheduleRender();
}

void QtLayerSurface::scheduleRender() {
  if (renderQueued_) return;
  renderQueued_ = true;
  // With this object as context, Qt drops the call if the surface is destroyed before the loop
  // gets to it.
  QTimer::singleShot(0, this, [this] {
    if (!renderQueued_) return;
    renderQueued_ = false;
    render();
  });
}

void QtLayerSurface::render() {
  renderQueued_ = false;
  if (!shown_) return;
  const QSize size = widget_.size();
  if (size.isEmpty()) return;
  QImage picture(size, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  {
    // Rendering sends paint events through eventFilter() before it returns. The flag lets them
    // reach the widget; without it they would be swallowed, leaving the picture empty and queueing
    // another render.
    rendering_ = true;
    QPainter painter(&picture);
    // Without DrawWindowBackground, pixels the widget does not paint stay transparent.
    widget_.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    rendering_ = false;
  }
  // There is no window for Qt to fade, so the opacity is worked into the pixels: at 0.5 an alpha
  // of 200 becomes 100.
  const double opacity = widget_.windowOpacity();
  if (opacity < 1.0) {
    QImage faded(size, QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(opacity);
    painter.drawImage(0, 0, picture);
    painter.end();
    picture = std::move(faded);
  }
  std::string why;
  if (!surface_->present(picture.constBits(), static_cast<int>(picture.bytesPerLine()), why)) {
    qWarning("layer surface: %s", why.c_str());
  }
}

bool QtLayerSurface::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &widget_) return false;
  switch (event->type()) {
    case QEvent::Paint:
      // Qt's own paint goes to a window never shown: the surface is drawn from a picture of the whole
      // widget instead, once the loop comes back (several updates in one turn make one picture).
      if (rendering_) return false;
      if (shown_) scheduleRender();
      return true;
    case QEvent::ToolTip:
      return true;
    default:
      return false;
  }
}

void QtLayerSurface::pointer(const wl::SurfacePointer& e) {
  const QPointF local(e.x, e.y);
  // Derived from the widget's own position: (10, 5) on a widget at (300, 200) gives (310, 205).
  const QPointF global = local + QPointF(widget_.geometry().topLeft());
  switch (e.kind) {
    case wl::SurfacePointer::Kind::enter: {
      QEnterEvent enter(local, local, global);
      QCoreApplication::sendEvent(&widget_, &enter);
      QMouseEvent move(QEvent::MouseMove, local, local, global, Qt::NoButton, buttons_, Qt::NoModifier);
      QCoreApplication::sendEvent(&widget_, &move);
      break;
    }
    case wl::SurfacePointer::Kind::motion: {
      QMouseEvent move(QEvent::MouseMove, local, local, global, Qt::NoButton, buttons_, Qt::NoModifier);
      QCoreApplication::sendEvent(&widget_, &move);
      break;
    }
    case wl::SurfacePointer::Kind::press:
    case wl::SurfacePointer::Kind::release: {
      const Qt::MouseButton button = qtButton(e.button);
      if (button == Qt::NoButton) break;
      const bool press = e.kind == wl::SurfacePointer::Kind::press;
      // Updated before the event is built, as Qt expects: a press already counts its button as
      // held, a release no longer does. With left held, pressing right reports both, and releasing
      // left then reports right alone.
      buttons_ = press ? (buttons_ | button) : (buttons_ & ~Qt::MouseButtons(button));
      QMouseEvent click(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, local, global, button,
                        buttons_, Qt::NoModifier);
      QCoreApplication::sendEvent(&widget_, &click);
      break;
    }
    case wl::SurfacePointer::Kind::leave: {
      // Held buttons are forgotten, so the next enter starts with none even if no release arrived.
      buttons_ = Qt::NoButton;
      QEvent leave(QEvent::Leave);
      QCoreApplication::sendEvent(&widget_, &leave);
      break;
    }
    case wl::SurfacePointer::Kind::wheel: {
      // Ten axis units make one notch on most mice; Qt counts a notch as 120 eighths of a degree.
      const int eighths = static_cast<int>(std::lround(-e.wheel * 12.0));
      QWheelEvent wheel(local, global, QPoint(), QPoint(0, eighths), buttons_, Qt::NoModifier, Qt::NoScrollPhase,
                        false);
      QCoreApplication::sendEvent(&widget_, &wheel);
      break;
    }
  }
}

}  // namespace quindle::app
