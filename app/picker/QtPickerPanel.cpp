/*
 * Carries the picker between Qt and its model: pointer and wheel events go through the widget to
 * the PickerView, keys go to the model, and the view's description comes back out in paintEvent. A
 * change the view reports through onChange becomes a Qt repaint of that area. The panel around the
 * widget gives it a window that takes no focus, and moves, shows and hides it when the model says
 * so. With a layer surface attached, each change of place or visibility is passed on to that
 * surface as well as to the widget.
 */
#include "app/picker/QtPickerPanel.h"

#include <QKeyEvent>
#include <QPainter>

#include <optional>

#include "app/field/qt/QtFloatingPanel.h"
#include "app/field/qt/QtLayerSurface.h"
#include "app/theme/SharedControls.h"
#include "platform/desktop/x11/KeyTable.h"
#include "platform/desktop/x11/PanelHints.h"

namespace quindle::app {
namespace {

namespace x11 = platform::desktop::x11;

Point pickerPoint(const QPointF& p) { return {p.x(), p.y()}; }

}  // namespace

PickerWidget::PickerWidget(TargetList& model, Scheduler& scheduler)
    : view_(std::make_unique<PickerView>(model, scheduler, measurer_)) {
  // Without tracking, Qt sends moves while a button is held, and a pointer resting on a row would
  // go unnoticed.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  view_->onChange = [this](std::optional<Rect> area) {
    if (!area) {
      update();
      return;
    }
    // A point more on each side for the antialiased edges.
    update(QRectF(area->origin.x - 1, area->origin.y - 1, area->size.width + 2, area->size.height + 2).toAlignedRect());
  };
}

// The view is destroyed after this body; a change reported that late would call update() on a
// widget already being taken down.
PickerWidget::~PickerWidget() { view_->onChange = nullptr; }

void PickerWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter_.paint(painter, view_->describe(), controlAppearance(), opaqueMaterial_, QRectF(event->rect()),
                 PickerPainter::Beneath::replaced);
}

void PickerWidget::prepare() {
  painter_.prepare(view_->describe(), controlAppearance(), opaqueMaterial_, devicePixelRatioF());
}

void PickerWidget::mouseMoveEvent(QMouseEvent* event) { view_->pointerMoved(pickerPoint(event->position())); }

void PickerWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) view_->click(pickerPoint(event->position()));
}

void PickerWidget::leaveEvent(QEvent* /*event*/) { view_->pointerLeft(); }

void PickerWidget::wheelEvent(QWheelEvent* event) {
  // One notch (15 degrees, 120 eighths) moves one row.
  wheelRest_ += event->angleDelta().y();
  // Turning the wheel up gives positive angles, hence the minus: 150 makes -1 row and leaves 30.
  // Two fine steps of 60 make nothing, then one row.
  const int rows = -wheelRest_ / 120;
  wheelRest_ %= 120;
  if (rows != 0) view_->scroll(pickerPoint(event->position()), rows);
  event->accept();
}

void PickerWidget::keyPressEvent(QKeyEvent* event) {
  // Keys are known by their place on the keyboard, as the hold-key listener knows them.
  const auto code = x11::keyCodeOfPosition(event->nativeScanCode());
  if (onKey && code && onKey(*code)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

QtPickerPanel::QtPickerPanel(TargetList& model, Scheduler& scheduler)
    : widget_(std::make_unique<PickerWidget>(model, scheduler)) {
  const auto* wm = floatingPanelWindowManager();
  // Having no X window manager counts as composited. On X without a compositor nothing blends the
  // window with what lies behind it, so the widget paints an opaque material instead.
  const bool compositor = wm == nullptr || x11::compositorRunning(*wm);
  widget_->setAttribute(Qt::WA_ShowWithoutActivating);
  widget_->setAttribute(Qt::WA_X11DoNotAcceptFocus);
  widget_->setAttribute(Qt::WA_TranslucentBackground, compositor);
  widget_->setOpaqueMaterial(!compositor);
  widget_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint);
  // The model owns the panel it has made, so this reference holds for as long as the widget can
  // send keys.
  widget_->onKey = [&model](int code) { return model.key(code); };
  // Without an X display the picker is a layer surface, which no compositor gives the keyboard.
  layer_ = QtLayerSurface::attach(*widget_, "quindle-picker");
}

QtPickerPanel::~QtPickerPanel() = default;

bool QtPickerPanel::isVisible() const { return widget_->isVisible(); }

Rect QtPickerPanel::frame() const { return fromQtScreen(widget_->geometry()); }

void QtPickerPanel::setFrame(const Rect& frame) {
  widget_->setGeometry(toQtScreen(frame));
  // A translucent window gets its round corners from what is painted; an opaque one is cut to
  // shape, again at each new frame because the mask depends on the size.
  if (widget_->testAttribute(Qt::WA_TranslucentBackground)) {
    widget_->clearMask();
  } else {
    shapeToRoundedRect(*widget_, frame.size, PickerView::kCornerRadius);
  }
  if (layer_) layer_->geometryChanged();
  widget_->update();
}

void QtPickerPanel::redisplay() { widget_->update(); }

void QtPickerPanel::raise() {
  if (layer_) {
    if (!widget_->isVisible()) {
      widget_->prepare();
      widget_->show();
    }
    layer_->show();
    return;
  }
  if (!widget_->isVisible()) {
    widget_->winId();  // the native window exists before it is mapped, so it maps on every workspace
    // Asked for once per panel: hiding and showing the widget keeps its native window.
    if (!stuck_) {
      if (const auto* wm = floatingPanelWindowManager()) x11::stickToAllDesktops(*wm, widget_->winId());
      stuck_ = true;
    }
    // Until its first frame a mapped window shows nothing of the picker: the pictures are made before.
    widget_->prepare();
    widget_->show();
  }
  widget_->raise();
}

void QtPickerPanel::hide() {
  // The view is told by hand, without waiting for Qt to send a leave event for a window that is
  // going away.
  widget_->view().pointerLeft();
  widget_->hide();
  if (layer_) layer_->hide();
}

std::function<std::unique_ptr<TargetPickerPanel>(TargetList&)> qtPickerPanelMaker(Scheduler& scheduler) {
  // The scheduler is held by reference and has to outlive the maker and the panels made with it.
  return [&scheduler](TargetList& model) { return std::make_unique<QtPickerPanel>(model, scheduler); };
}

}  // namespace quindle::app
