#include "app/field/qt/QtFieldPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/field/qt/QtFloatingPanel.h"
#include "app/field/qt/QtLayerSurface.h"
#include "platform/desktop/x11/InputShape.h"
#include "platform/desktop/x11/PanelHints.h"

namespace quindle::app {
namespace {

namespace x11 = platform::desktop::x11;

int whole(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

std::vector<FieldScreen> qtFieldScreens() {
  std::vector<FieldScreen> out;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr)
    out.push_back({fromQtScreen(primary->geometry()), fromQtScreen(primary->availableGeometry())});
  for (const QScreen* s : QGuiApplication::screens()) {
    if (s != primary) out.push_back({fromQtScreen(s->geometry()), fromQtScreen(s->availableGeometry())});
  }
  return out;
}

Point qtFieldPointer() {
  const QPoint p = QCursor::pos();
  return flipPoint({static_cast<double>(p.x()), static_cast<double>(p.y())}, screenFlipHeight());
}

std::function<std::unique_ptr<FieldPanel>(FieldPanel::Kind)> qtFieldPanelMaker(FieldPrefs prefs) {
  return [prefs = std::move(prefs)](FieldPanel::Kind kind) { return std::make_unique<QtFieldPanel>(kind, prefs); };
}

QtFieldPanel::QtFieldPanel(Kind kind, FieldPrefs prefs)
    : kind_(kind), widget_(std::make_unique<FieldWidget>(std::move(prefs))) {
  ignoresMouse_ = kind_ == Kind::tip;
  const auto* wm = floatingPanelWindowManager();
  compositor_ = wm == nullptr || x11::compositorRunning(*wm);
  widget_->setAttribute(Qt::WA_ShowWithoutActivating);
  widget_->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
  widget_->setAttribute(Qt::WA_TranslucentBackground, compositor_);
  widget_->setAttribute(Qt::WA_X11DoNotAcceptFocus);
  widget_->setOpaqueMaterial(!compositor_);
  widget_->setFocusPolicy(Qt::NoFocus);
  // Without an X display the panel is a layer surface, which no compositor gives the keyboard; on XWayland
  // under sway too, so that a click beside the field's rounded corners reaches the window beneath, native or
  // not.
  layer_ = QtLayerSurface::attach(*widget_, kind_ == Kind::tip ? "quindle-tip" : "quindle-field",
                                  QtLayerSurface::Where::xwaylandToo);
  applyFlags();
}

QtFieldPanel::~QtFieldPanel() {
  if (fade_) fade_->stop();
  if (slide_) slide_->stop();
}

void QtFieldPanel::applyFlags() {
  Qt::WindowFlags flags =
      Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
  // The window manager frames the windows it manages, and a frame takes clicks even where its window has no
  // input area: the tip, which lets every click through, stays unmanaged like a tooltip.
  flags |= kind_ == Kind::tip ? Qt::ToolTip : Qt::Tool;
  // On XWayland a Wayland compositor gives every window it manages the focus when it appears, whatever
  // its input hint says; an unmanaged notification window it leaves without.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') flags |= Qt::X11BypassWindowManagerHint;
  // Qt gives a window that stops ignoring the pointer an input shape of its size at that moment and never
  // follows the window's later sizes: the field's input shape is kept here instead.
  if (ignoresMouse_ && !ownsX11InputShape()) flags |= Qt::WindowTransparentForInput;
  const bool visible = widget_->isVisible();
  widget_->setWindowFlags(flags);
  stuck_ = false;  // new flags may mean a new native window
  typed_ = false;
  shapedWindow_ = 0;
  // Changing the flags of a shown window hides it.
  if (visible) widget_->show();
  updateInputRegion();
}

bool QtFieldPanel::ownsX11InputShape() const {
  return kind_ == Kind::field && !layer_ && floatingPanelWindowManager() != nullptr;
}

void QtFieldPanel::stickEverywhere() {
  if (stuck_) return;
  const auto* wm = floatingPanelWindowManager();
  if (wm == nullptr) return;
  x11::stickToAllDesktops(*wm, static_cast<unsigned long>(widget_->winId()));
  stuck_ = true;
}

bool QtFieldPanel::isVisible() const { return widget_->isVisible(); }

double QtFieldPanel::alpha() const { return widget_->windowOpacity(); }

void QtFieldPanel::setAlpha(double alpha) {
  if (fade_) fade_->stop();
  widget_->setWindowOpacity(alpha);
  if (layer_) layer_->redraw();
}

Rect QtFieldPanel::frame() const { return fromQtScreen(widget_->geometry()); }

void QtFieldPanel::setOrigin(Point origin) {
  if (slide_) slide_->stop();
  const double top = screenFlipHeight() - origin.y - widget_->height();
  widget_->move(whole(origin.x), whole(top));
  if (layer_) layer_->geometryChanged();
}

void QtFieldPanel::setContentSize(Size size) {
  const Rect before = frame();
  widget_->setFixedSize(whole(size.width), whole(size.height));
  // The bottom-left origin stays where it was, as a window's does when its content changes size.
  setOrigin(before.origin);
  updateShape();
}

QRegion QtFieldPanel::inputRegion() const {
  const auto& d = widget_->description();
  if (ignoresMouse_) return {};
  // What the field draws takes the clicks; its translucent corners let them through.
  if (kind_ == Kind::field && d.size.width > 0) return roundedOutline(d.size, d.cornerRadius);
  return QRegion(widget_->rect());
}

void QtFieldPanel::updateInputRegion() {
  if (layer_) {
    layer_->setInputRegion(inputRegion());
    return;
  }
  // Before its native window exists the field has no shape to set: showing it sets one.
  if (!ownsX11InputShape() || !widget_->testAttribute(Qt::WA_WState_Created)) return;
  const unsigned long window = static_cast<unsigned long>(widget_->winId());
  const QRegion region = inputRegion();
  if (window == shapedWindow_ && region == shapedRegion_) return;
  std::vector<x11::ShapeRectangle> rectangles;
  for (const QRect& r : region) rectangles.push_back({r.x(), r.y(), r.width(), r.height()});
  if (!x11::setInputShape(*floatingPanelWindowManager(), window, rectangles)) return;
  shapedWindow_ = window;
  shapedRegion_ = region;
}

void QtFieldPanel::updateShape() {
  updateInputRegion();
  if (compositor_) return;
  const auto& d = widget_->description();
  if (kind_ == Kind::tip || d.size.width <= 0) {
    widget_->clearMask();
    return;
  }
  shapeToRoundedRect(*widget_, d.size, d.cornerRadius);
}

void QtFieldPanel::setField(FieldContent view, std::optional<int> remaining) {
  widget_->setField(std::move(view), remaining);
  updateShape();
}

void QtFieldPanel::setRemaining(std::optional<int> remaining) { widget_->setRemaining(remaining); }

void QtFieldPanel::setTip(std::string text) {
  widget_->setTip(text);
  updateShape();
}

void QtFieldPanel::raise() {
  if (layer_) {
    if (!widget_->isVisible()) widget_->show();
    layer_->show();
    return;
  }
  if (!widget_->isVisible()) {
    widget_->winId();  // the native window exists before it is mapped, so it maps on every workspace
    stickEverywhere();
    updateInputRegion();  // and takes clicks only where the field draws from its first moment
    if (kind_ == Kind::field && !typed_) {
      // The window type is set on the native window only when the attribute changes while it exists.
      widget_->setAttribute(Qt::WA_X11NetWmWindowTypeNotification, false);
      widget_->setAttribute(Qt::WA_X11NetWmWindowTypeNotification, true);
      typed_ = true;
    }
    widget_->show();
  }
  widget_->raise();
}

void QtFieldPanel::hide() {
  if (fade_) fade_->stop();
  widget_->hide();
  if (layer_) layer_->hide();
}

void QtFieldPanel::animateAlpha(double to, double seconds, std::function<void()> completion) {
  if (fade_) fade_->stop();
  fade_ = std::make_unique<QVariantAnimation>();
  fade_->setStartValue(widget_->windowOpacity());
  fade_->setEndValue(to);
  fade_->setDuration(static_cast<int>(std::lround(seconds * 1000)));
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  QObject::connect(fade_.get(), &QVariantAnimation::valueChanged, widget_.get(),
                   [w = widget_.get(), layer = layer_.get()](const QVariant& v) {
                     w->setWindowOpacity(v.toDouble());
                     if (layer != nullptr) layer->redraw();
                   });
  // A replaced fade is stopped, never finished: its completion does not run.
  QObject::connect(fade_.get(), &QVariantAnimation::finished, widget_.get(),
                   [w = widget_.get(), layer = layer_.get(), to, done = std::move(completion)] {
                     w->setWindowOpacity(to);
                     if (layer != nullptr) layer->redraw();
                     if (done) done();
                   });
  fade_->start();
}

void QtFieldPanel::animateOrigin(Point to, double seconds) {
  if (slide_) slide_->stop();
  slide_ = std::make_unique<QVariantAnimation>();
  const QPoint target(whole(to.x), whole(screenFlipHeight() - to.y - widget_->height()));
  slide_->setStartValue(widget_->pos());
  slide_->setEndValue(target);
  slide_->setDuration(static_cast<int>(std::lround(seconds * 1000)));
  slide_->setEasingCurve(QEasingCurve::InOutQuad);
  QObject::connect(slide_.get(), &QVariantAnimation::valueChanged, widget_.get(),
                   [w = widget_.get(), layer = layer_.get()](const QVariant& v) {
                     w->move(v.toPoint());
                     if (layer != nullptr) layer->geometryChanged();
                   });
  slide_->start();
}

void QtFieldPanel::setIgnoresMouseEvents(bool ignores) {
  if (ignores == ignoresMouse_) return;
  ignoresMouse_ = ignores;
  if (ownsX11InputShape()) {
    updateInputRegion();
  } else {
    applyFlags();
  }
}

bool QtFieldPanel::isKey() const { return !layer_ && widget_->isActiveWindow(); }

std::optional<FieldScreen> QtFieldPanel::screen() const {
  const QScreen* s = QGuiApplication::screenAt(widget_->geometry().center());
  if (s == nullptr) return std::nullopt;
  return FieldScreen{fromQtScreen(s->geometry()), fromQtScreen(s->availableGeometry())};
}

}  // namespace quindle::app
