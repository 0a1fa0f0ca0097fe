/*
 * Shows either a dictation field or a tip in one widget. The content setters store their input,
 * and rebuild() turns it into description_, from which size, painting, hit tests, dragging,
 * tooltips and the menu are read. Pointer events become field points and are answered by closures
 * the description carries, which may change this same widget while they run. A timer repaints the
 * glowing button while the widget is visible.
 */
#include "app/HUD/HUDFieldWidget.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>

#include <cmath>
#include <numbers>
#include <utility>

#include "app/Views/Palette.h"

namespace quindle::app {
namespace {

constexpr int kPulseFrameMs = 34;  // at most 30 frames a second

}  // namespace

Appearance systemAppearance() {
  // Without a QApplication there is no widget palette to ask, so the answer is light. Lightness
  // runs from 0 to 255: 127 still counts as dark, 128 as light.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return Appearance::light;
  return QApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

HUDFieldWidget::HUDFieldWidget(HUDFieldPrefs prefs, QWidget* parent) : QWidget(parent), prefs_(std::move(prefs)) {
  // Without tracking, Qt reports moves only while a button is held, and the hover highlight would
  // not follow a free pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  pulse_.setInterval(kPulseFrameMs);
  QObject::connect(&pulse_, &QTimer::timeout, this, [this] {
    glow_ = glowAt(static_cast<double>(pulseClock_.elapsed()) / 1000.0);
    update();
  });
}

HUDFieldWidget::~HUDFieldWidget() = default;

double HUDFieldWidget::glowAt(double seconds) {
  const double swing = kGlowSwingSeconds;
  // Time is folded into a rise and a fall of one swing each, then eased by a cosine: half a swing
  // gives 0.5, one swing 1, one and a half 0.5 again, two swings 0. Negative times count as 0.
  const double t = std::fmod(std::max(0.0, seconds), 2 * swing);
  const double x = t < swing ? t / swing : 2 - t / swing;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

void HUDFieldWidget::setField(HUDView view, std::optional<int> remaining) {
  view_ = std::move(view);
  tip_.reset();
  remaining_ = remaining;
  // A new field value is a new view: its glyph buttons start without hover and its glow starts anew.
  hovered_.clear();
  pulseClock_.invalidate();
  rebuild();
}

// Unlike setField, this keeps the hover and the pulse clock, so a changing number does not reset
// them.
void HUDFieldWidget::setRemaining(std::optional<int> remaining) {
  remaining_ = remaining;
  rebuild();
}

void HUDFieldWidget::setTip(const std::string& text) {
  tip_ = text;
  // rebuild() prefers a view to a tip, so a view left here would keep the tip from showing.
  view_.reset();
  rebuild();
}

void HUDFieldWidget::setOpaqueMaterial(bool opaque) {
  opaqueMaterial_ = opaque;
  update();
}

void HUDFieldWidget::setAppearance(std::optional<Appearance> appearance) {
  appearance_ = appearance;
  update();
}

QSize HUDFieldWidget::sizeHint() const {
  return {static_cast<int>(std::ceil(description_.size.width)), static_cast<int>(std::ceil(description_.size.height))};
}

void HUDFieldWidget::rebuild() {
  if (view_) {
    description_ = describeField(*view_, prefs_, remaining_, measurer_);
  } else if (tip_) {
    description_ = describeTip(*tip_, measurer_);
  } else {
    description_ = {};
  }
  // Has to follow the new description, because the glow element is looked up there.
  updatePulse();
  update();
}

void HUDFieldWidget::updatePulse() {
  const bool wants = isVisible() && description_.find("glow") != nullptr;
  if (wants && !pulse_.isActive()) {
    if (!pulseClock_.isValid()) pulseClock_.start();
    pulse_.start();
  } else if (!wants && pulse_.isActive()) {
    pulse_.stop();
  }
}

HUDPaintState HUDFieldWidget::paintState() const {
  HUDPaintState s;
  s.appearance = appearance_ ? *appearance_ : Palette::current().appearance(systemAppearance());
  if (view_) s.tint = view_->tint;
  s.hovered = hovered_;
  s.glow = glow_;
  s.glass = view_.has_value();
  s.opaqueMaterial = opaqueMaterial_;
  return s;
}

void HUDFieldWidget::paintEvent(QPaintEvent* /*event*/) {
  // The band's closures and the two preferences are read afresh at every drawing.
  if (view_) description_ = describeField(*view_, prefs_, remaining_, measurer_);
  QPainter p(this);
  // Source mode replaces the old pixels with transparent ones; under SourceOver a transparent fill
  // would change nothing and earlier drawings would show through.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  paintHUD(p, description_, paintState());
}

Point HUDFieldWidget::fieldPoint(QPointF local) const {
  return flipPoint({local.x(), local.y()}, description_.size.height);
}

void HUDFieldWidget::setHovered(const std::string& id) {
  if (id == hovered_) return;
  hovered_ = id;
  update();
}

void HUDFieldWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    openContextMenu(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  pressAt_ = event->globalPosition();
  dragging_ = false;
  event->accept();
}

void HUDFieldWidget::mouseMoveEvent(QMouseEvent* event) {
  const HUDElement* button = description_.buttonAt(fieldPoint(event->position()));
  setHovered(button != nullptr && button->hoverHighlight ? button->id : std::string());
  if (!pressAt_ || (event->buttons() & Qt::LeftButton) == 0) return;
  const QPointF moved = event->globalPosition() - *pressAt_;
  // Below the minimum distance the press can still become a click. With a minimum of 4, a move of
  // (2, 3) is about 3.6 and waits, while (3, 4) is 5 and starts the drag. Once started, it stays a
  // drag even if the pointer comes back.
  if (!dragging_ && std::hypot(moved.x(), moved.y()) < description_.dragMinimumDistance) return;
  dragging_ = true;
  if (description_.onDrag) description_.onDrag(false);
}

void HUDFieldWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressAt_) return;
  pressAt_.reset();
  // A drag ends with onDrag(true) and never clicks, even when it is released over a button.
  if (dragging_) {
    dragging_ = false;
    if (description_.onDrag) description_.onDrag(true);
    return;
  }
  // The action may replace this field's content (or hide it): work on a copy of the description.
  const HUDFieldDescription clicked = description_;
  clicked.click(fieldPoint(event->position()));
  rebuild();
}

void HUDFieldWidget::leaveEvent(QEvent* event) {
  setHovered({});
  QWidget::leaveEvent(event);
}

bool HUDFieldWidget::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const Point p = fieldPoint(help->pos());
    std::string text;
    // Elements are painted back to front, so the search runs backwards to find the topmost hit.
    // One without a tooltip text is passed over, and the field's own text is the fallback.
    for (auto it = description_.elements.rbegin(); it != description_.elements.rend(); ++it) {
      const bool carries = it->kind == HUDElementKind::button || it->kind == HUDElementKind::tooltip;
      if (carries && !it->tooltip.empty() && it->hits(p)) {
        text = it->tooltip;
        break;
      }
    }
    if (text.empty()) text = description_.tooltip;
    if (text.empty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), qstr(text), this);
    }
    return true;
  }
  return QWidget::event(event);
}

void HUDFieldWidget::openContextMenu(QPoint global) {
  if (description_.menu.empty()) return;
  QMenu menu(this);
  // The menu lives on this stack frame, so menu_ is valid only until the function returns, and a
  // showMenu hook must be done with the menu by then.
  menu_ = &menu;
  // The actions may replace this field: each menu entry carries its own copy of what it calls.
  for (const HUDMenuItem& item : description_.menu) {
    if (item.title.empty()) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(qstr(item.title));
    QObject::connect(action, &QAction::triggered, &menu, [run = item.action] {
      if (run) run();
    });
  }
  if (showMenu) {
    showMenu(menu, global);
  } else {
    menu.exec(global);
  }
  menu_ = nullptr;
}

void HUDFieldWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A glowing description set while the widget was hidden left the timer stopped; showing starts
  // it.
  updatePulse();
}

void HUDFieldWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updatePulse();
}

}  // namespace quindle::app
