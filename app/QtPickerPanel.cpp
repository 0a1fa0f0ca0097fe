/*
 * Shows the target picker in a frameless Qt window that does not take the keyboard focus.
 * QtPickerPanel places and shows the window; PickerWidget turns Qt events into calls on
 * PickerView, whose onChange asks for a repaint, and paintPicker() draws what the view describes.
 * Panel and slot frames run vertically the other way from Qt's coordinates, so rectangles pass
 * through flipRect(), while pointer positions are handed on top-down.
 */
#include "app/QtPickerPanel.h"

#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include <cmath>
#include <cstdlib>
#include <string>

#include "app/HUD/HUDPainter.h"
#include "app/Views/SharedControls.h"
#include "platform/desktop/x11/KeyTable.h"
#include "platform/desktop/x11/PanelHints.h"

namespace quindle::app {
namespace {

namespace x11 = platform::desktop::x11;

// The connection that asks the window manager to show the panel on every workspace: opened once, on X11 only.
const x11::X11Connection* windowManagerConnection() {
  // The static keeps the result for the whole process, a null one included: a failed open is not
  // tried again, and callers have to test for null.
  static const std::unique_ptr<x11::X11Connection> connection = []() -> std::unique_ptr<x11::X11Connection> {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
    const char* display = std::getenv("DISPLAY");
    std::string why;
    return x11::X11Connection::open(display != nullptr ? display : "", why);
  }();
  return connection.get();
}

// Panel frames are flipped against the primary screen's height, whichever screen the panel is on.
// With no screen the height is 0.
double flipHeight() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  return primary != nullptr ? primary->geometry().height() : 0;
}

// Rounds to the nearest integer, halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
int whole(double v) { return static_cast<int>(std::lround(v)); }

Point topDown(const QPointF& p) { return {p.x(), p.y()}; }

}  // namespace

QImage pickerIconImage(const TargetIcon& icon, int side) {
  // The QImage borrows icon.argb without copying it, so the pixels have to stay alive while it is
  // in use.
  if (icon.hasPixels()) {
    // _NET_WM_ICON pixels are 0xAARRGGBB words, which is what Format_ARGB32 holds in memory order.
    const QImage view(reinterpret_cast<const uchar*>(icon.argb->data()), icon.width, icon.height, icon.width * 4,
                      QImage::Format_ARGB32);
    return view.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  if (icon.themeName.empty()) return {};
  const QString name = QString::fromStdString(icon.themeName);
  // A leading slash marks the path of an image file; other names are looked up in the icon theme.
  const QIcon found = name.startsWith('/') ? QIcon(name) : QIcon::fromTheme(name);
  if (found.isNull()) return {};
  return found.pixmap(side, side).toImage();
}

void paintPicker(QPainter& painter, const PickerDescription& description, Appearance appearance, bool opaqueMaterial) {
  HUDPaintState state;
  state.appearance = appearance;
  state.opaqueMaterial = opaqueMaterial;
  paintHUD(painter, description.field, state);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const double scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1;
  for (const auto& slot : description.icons) {
    const Rect r = flipRect(slot.frame, description.field.size.height);
    // Asks for device pixels, so icons stay sharp on a scaled screen: a slot 32 wide at scale 2
    // gets a 64-pixel image, drawn back into 32 units.
    const QImage image = pickerIconImage(slot.icon, whole(r.size.width * std::max(1.0, scale)));
    if (image.isNull()) continue;
    painter.drawImage(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height), image);
  }
  painter.restore();
}

PickerWidget::PickerWidget(TargetList& model, Scheduler& scheduler)
    : view_(std::make_unique<PickerView>(model, scheduler, measurer_)) {
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  view_->onChange = [this] { update(); };
}

// view_ is destroyed after this body has run; a change reported during its teardown must not reach
// update() on a half-destroyed widget.
PickerWidget::~PickerWidget() { view_->onChange = nullptr; }

void PickerWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // Source mode overwrites the previous frame with transparency; painting transparent in
  // SourceOver mode would leave the old pixels standing.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  paintPicker(painter, view_->describe(), controlAppearance(), opaqueMaterial_);
}

void PickerWidget::mouseMoveEvent(QMouseEvent* event) { view_->pointerMoved(topDown(event->position())); }

void PickerWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) view_->click(topDown(event->position()));
}

void PickerWidget::leaveEvent(QEvent* /*event*/) { view_->pointerLeft(); }

void PickerWidget::wheelEvent(QWheelEvent* event) {
  // One notch (15 degrees, 120 eighths) moves one row.
  wheelRest_ += event->angleDelta().y();
  // Small touchpad steps add up until they make a row: three deltas of 50 reach 150, which gives
  // -1 row and leaves 30. Division and remainder both truncate toward zero, so the rest keeps its
  // sign and works in both directions.
  const int rows = -wheelRest_ / 120;
  wheelRest_ %= 120;
  if (rows != 0) view_->scroll(topDown(event->position()), rows);
  event->accept();
}

void PickerWidget::keyPressEvent(QKeyEvent* event) {
  // Keys are known by their place on the keyboard, as the hold-key listener knows them.
  const auto code = x11::keyCodeOfPosition(event->nativeScanCode());
  // A key without a known position, or one the handler declines, goes on to QWidget's own
  // handling.
  if (onKey && code && onKey(*code)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

QtPickerPanel::QtPickerPanel(TargetList& model, Scheduler& scheduler)
    : widget_(std::make_unique<PickerWidget>(model, scheduler)) {
  const auto* wm = windowManagerConnection();
  // Without a connection (not on X11, or the open failed) a compositor is assumed, which gives a
  // translucent window and no mask.
  const bool compositor = wm == nullptr || x11::compositorRunning(*wm);
  widget_->setAttribute(Qt::WA_ShowWithoutActivating);
  widget_->setAttribute(Qt::WA_X11DoNotAcceptFocus);
  widget_->setAttribute(Qt::WA_TranslucentBackground, compositor);
  widget_->setOpaqueMaterial(!compositor);
  widget_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint);
  // The handler holds the model by reference, so the model must outlive the panel.
  widget_->onKey = [&model](int code) { return model.key(code); };
}

QtPickerPanel::~QtPickerPanel() = default;

bool QtPickerPanel::isVisible() const { return widget_->isVisible(); }

Rect QtPickerPanel::frame() const {
  const QRect g = widget_->geometry();
  return flipRect(makeRect(g.x(), g.y(), g.width(), g.height()), flipHeight());
}

void QtPickerPanel::setFrame(const Rect& frame) {
  const Rect qt = flipRect(frame, flipHeight());
  widget_->setGeometry(whole(qt.origin.x), whole(qt.origin.y), whole(qt.size.width), whole(qt.size.height));
  if (widget_->testAttribute(Qt::WA_TranslucentBackground)) {
    widget_->clearMask();
  } else {
    // Without a compositor the translucent corners would show black: the window takes the panel's outline.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, frame.size.width, frame.size.height), PickerView::kCornerRadius,
                        PickerView::kCornerRadius);
    widget_->setMask(QRegion(path.toFillPolygon().toPolygon()));
  }
  widget_->update();
}

void QtPickerPanel::redisplay() { widget_->update(); }

void QtPickerPanel::orderFront() {
  if (!widget_->isVisible()) {
    widget_->winId();  // the native window exists before it is mapped, so it maps on every workspace
    // The request is made once per panel; stuck_ is set even when there is no connection to send
    // it on.
    if (!stuck_) {
      if (const auto* wm = windowManagerConnection()) x11::stickToAllDesktops(*wm, widget_->winId());
      stuck_ = true;
    }
    widget_->show();
  }
  widget_->raise();
}

void QtPickerPanel::orderOut() {
  // Ends any hover before the window goes, so that the view does not rely on Qt sending a leave
  // event for a hidden window.
  widget_->view().pointerLeft();
  widget_->hide();
}

std::function<std::unique_ptr<TargetPickerPanel>(TargetList&)> qtPickerPanelMaker(Scheduler& scheduler) {
  // The returned maker and the panels it builds refer to this scheduler, which must outlive them.
  return [&scheduler](TargetList& model) { return std::make_unique<QtPickerPanel>(model, scheduler); };
}

}  // namespace quindle::app
