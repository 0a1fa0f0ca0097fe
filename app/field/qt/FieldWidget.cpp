/*
 * Turns a field value or a tip text into a FieldDescription and shows it from cached pictures. New
 * content goes through rebuild(), which describes it, adds the changed area to stillDirty_ and
 * schedules a paint; paintEvent() then refreshes still_ where it is dirty, copies it to the window
 * and lays the button's current glow picture on top. The pulse timer moves only glow_, so a frame
 * of it never touches still_. The pointer handlers test against the same description_, whose
 * coordinates run bottom-up, hence fieldPoint().
 */
#include "app/field/qt/FieldWidget.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>

#include <cmath>
#include <numbers>
#include <utility>

#include "app/theme/DesktopScheme.h"
#include "app/theme/Palette.h"

namespace quindle::app {
namespace {

constexpr int kPulseFrameMs = 34;  // at most 30 frames a second

}  // namespace

Appearance systemAppearance() { return desktopAppearance(); }

FieldWidget::FieldWidget(FieldPrefs prefs, QWidget* parent) : QWidget(parent), prefs_(std::move(prefs)) {
  // Without tracking, Qt sends moves only while a button is held, and glyph buttons would not
  // light up under a mere hover.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  pulse_.setInterval(kPulseFrameMs);
  QObject::connect(&pulse_, &QTimer::timeout, this, [this] {
    const double before = glow_;
    // The phase comes from the clock, not from counting ticks, so late ticks do not slow the
    // pulse. With 16 pictures, going from 0.50 to 0.52 gives 7.5 and 7.8, both rounded to picture
    // 8: nothing is redrawn.
    glow_ = glowAt(static_cast<double>(pulseClock_.elapsed()) / 1000.0);
    // Only the button and its shadow change, and only when the pulse reached another of its pictures.
    if (std::lround(before * (kGlowFrames - 1)) != std::lround(glow_ * (kGlowFrames - 1))) update(glowArea());
  });
}

FieldWidget::~FieldWidget() = default;

// Folds time into a triangle wave x, up for one swing and down for the next, then eases it with a
// cosine. A quarter of a swing gives about 0.15, half gives 0.5, a full swing 1, and one and a
// half swings 0.5 again. Negative times count as 0.
double FieldWidget::glowAt(double seconds) {
  const double swing = kGlowSwingSeconds;
  const double t = std::fmod(std::max(0.0, seconds), 2 * swing);
  const double x = t < swing ? t / swing : 2 - t / swing;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

void FieldWidget::setField(FieldContent view, std::optional<int> remaining) {
  view_ = std::move(view);
  tip_.reset();
  remaining_ = remaining;
  // A new field value is a new view: its glyph buttons start without hover and its glow starts anew.
  hovered_.clear();
  pulseClock_.invalidate();
  rebuild();
}

void FieldWidget::setRemaining(std::optional<int> remaining) {
  // The countdown hands over the seconds left several times a second: only a new number lays out again.
  if (remaining == remaining_) return;
  remaining_ = remaining;
  // The same field stays on show, so the hover and the pulse's clock are left alone.
  rebuild(true);
}

void FieldWidget::setTip(const std::string& text) {
  tip_ = text;
  // rebuild() looks at view_ before tip_: a field left here would be shown instead of the tip.
  view_.reset();
  rebuild();
}

void FieldWidget::setOpaqueMaterial(bool opaque) {
  opaqueMaterial_ = opaque;
  // The material is part of still_, so update() alone would copy the old picture again.
  stillDirty_ = rect();
  update();
}

void FieldWidget::setAppearance(std::optional<Appearance> appearance) {
  appearance_ = appearance;
  // still_ holds the old colours and must be drawn whole. The glow pictures need no mark: their
  // key contains the appearance.
  stillDirty_ = rect();
  update();
}

QSize FieldWidget::sizeHint() const {
  // Rounded up so that a fractional size is not cut: 120.2 becomes 121.
  return {static_cast<int>(std::ceil(description_.size.width)), static_cast<int>(std::ceil(description_.size.height))};
}

namespace {

// Whether two elements draw the same; actions and tooltips do not show.
bool looksSame(const FieldElement& a, const FieldElement& b) {
  // A new property that shows must be compared here too, or a partial rebuild leaves its old look
  // on screen.
  return a.kind == b.kind && a.id == b.id && a.frame == b.frame && a.opacity == b.opacity && a.shape == b.shape &&
         a.cornerRadius == b.cornerRadius && a.fill == b.fill && a.fillOpacity == b.fillOpacity &&
         a.stroke == b.stroke && a.strokeOpacity == b.strokeOpacity && a.lineWidth == b.lineWidth && a.dash == b.dash &&
         a.gradient == b.gradient && a.symbol == b.symbol && a.lines == b.lines && a.font == b.font &&
         a.color == b.color && a.align == b.align && a.hoverHighlight == b.hoverHighlight;
}

// The part of the field that looks different, top-down; the whole field when the two differ in size or
// make-up.
QRect changedArea(const FieldDescription& before, const FieldDescription& after, QRect whole) {
  if (before.size != after.size || before.elements.size() != after.elements.size()) return whole;
  QRectF changed;
  for (std::size_t i = 0; i < after.elements.size(); ++i) {
    const FieldElement& a = before.elements[i];
    const FieldElement& b = after.elements[i];
    if (looksSame(a, b)) continue;
    // Both frames count: the old place has to be cleared and the new one drawn. A 30 by 12 frame
    // at (10, 20) adds 34 by 16 at (8, 18).
    for (const FieldElement* e : {&a, &b}) {
      const Rect r = flipRect(e->frame, after.size.height);
      // Room for strokes and antialiased edges.
      changed |= QRectF(r.origin.x - 2, r.origin.y - 2, r.size.width + 4, r.size.height + 4);
    }
  }
  // Stays empty when nothing differs, and rebuild() then schedules no paint.
  return changed.toAlignedRect() & whole;
}

}  // namespace

void FieldWidget::rebuild(bool partial) {
  const FieldDescription before = partial ? description_ : FieldDescription{};
  if (view_) {
    description_ = describeField(*view_, prefs_, remaining_, measurer_);
  } else if (tip_) {
    description_ = describeTip(*tip_, measurer_);
  } else {
    description_ = {};
  }
  // Has to follow the new description, which decides whether there is a glow to pulse.
  updatePulse();
  // A new count changes a few elements: only they are drawn again.
  const QRect changed = partial ? changedArea(before, description_, rect()) : rect();
  // Added rather than assigned: several changes may come before the next paint.
  stillDirty_ |= changed;
  if (!changed.isEmpty()) update(changed);
}

void FieldWidget::updatePulse() {
  const bool wants = isVisible() && description_.find("glow") != nullptr;
  if (wants && !pulse_.isActive()) {
    // Hiding stops the timer but not this clock, so a field shown again picks the pulse up at the
    // phase the elapsed time gives.
    if (!pulseClock_.isValid()) pulseClock_.start();
    pulse_.start();
  } else if (!wants && pulse_.isActive()) {
    pulse_.stop();
  }
}

FieldPaintState FieldWidget::paintState() const {
  FieldPaintState s;
  // An appearance set explicitly wins over the palette's.
  s.appearance = appearance_ ? *appearance_ : Palette::current().appearance(systemAppearance());
  if (view_) s.tint = view_->tint;
  s.hovered = hovered_;
  s.glow = glow_;
  s.glass = view_.has_value();
  s.opaqueMaterial = opaqueMaterial_;
  return s;
}

QRect FieldWidget::glowArea() const {
  const FieldElement* glow = description_.find("glow");
  if (glow == nullptr) return {};
  const Rect r = flipRect(glow->frame, description_.size.height);
  // The lit button grows by 4 % about its centre and throws a shadow 14 points wide.
  const double grow = kGlowLit.shadowRadius + r.size.width * (kGlowLit.scale - 1) + 2;
  return QRectF(r.origin.x - grow, r.origin.y - grow, r.size.width + 2 * grow, r.size.height + 2 * grow)
      .toAlignedRect();
}

void FieldWidget::renderStill(QRect area) {
  const double ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (still_.size() != pixels || still_.devicePixelRatio() != ratio) {
    still_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    still_.setDevicePixelRatio(ratio);
    // A new image starts with undefined pixels, so the requested part is not enough.
    area = rect();
  }
  QPainter p(&still_);
  p.setClipRect(area);
  // Source mode erases the old pixels. Drawn over them, translucent parts would grow denser with
  // each redraw.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(area, Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  FieldPaintState state = paintState();
  state.layer = FieldPaintState::Layer::still;
  state.ontoClear = true;
  if (area != rect()) state.clip = area;
  paintField(p, description_, state, &shell_);
}

// Expects an index from 0 to kGlowFrames - 1, which paintEvent() gets by rounding a phase from 0
// to 1. The reference holds until a changed key replaces the pictures; the picture is null when
// there is no glowing button.
const QImage& FieldWidget::glowFrame(int index) {
  const FieldElement* glow = description_.find("glow");
  const FieldElement* caption = description_.find("glow.text");
  const FieldPaintState base = paintState();
  // The button looks the same while its place, its caption and its colours do.
  const QRect area = glowArea();
  // Whatever changes the button's look has to be in this key, or stale pictures are shown.
  const std::string key = std::to_string(area.x()) + "," + std::to_string(area.y()) + "," +
                          std::to_string(area.width()) + "," + std::to_string(area.height()) + "|" +
                          (caption != nullptr ? caption->text() : std::string()) + "|" +
                          std::to_string(static_cast<int>(base.appearance)) + "|" + Palette::current().id + "|" +
                          std::to_string(devicePixelRatioF());
  if (key != glowKey_) {
    glowKey_ = key;
    glowFrames_.assign(kGlowFrames, QImage());
  }
  QImage& frame = glowFrames_[static_cast<std::size_t>(index)];
  if (frame.isNull() && glow != nullptr) {
    const double ratio = devicePixelRatioF();
    frame = QImage((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    // paintField() works in the field's coordinates: this moves the button's area to the picture's
    // corner.
    p.translate(-area.topLeft());
    FieldPaintState state = base;
    state.layer = FieldPaintState::Layer::glow;
    state.glow = static_cast<double>(index) / (kGlowFrames - 1);
    paintField(p, description_, state);
  }
  return frame;
}

void FieldWidget::paintEvent(QPaintEvent* event) {
  const QRect r = event->rect();
  // A paint of the whole field (shown, exposed, new content) reads the band's closures and the two
  // preferences afresh; a new count or a frame of the pulse draws only what changed, from the field's
  // picture and the button's.
  if (r.contains(rect()) || still_.isNull()) {
    if (view_) description_ = describeField(*view_, prefs_, remaining_, measurer_);
    stillDirty_ = rect();
  }
  if (!stillDirty_.isEmpty()) {
    renderStill(stillDirty_);
    stillDirty_ = {};
  }
  QPainter p(this);
  // Replaces the window's pixels, so that translucent ones do not blend with an earlier frame.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  const double ratio = still_.devicePixelRatio();
  // The target is in logical units, the source in the image's pixels: at ratio 2, the part (10, 5,
  // 20, 10) is read from (20, 10, 40, 20).
  p.drawImage(QRectF(r), still_, QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const QRect glow = glowArea();
  if (glow.intersects(r)) {
    const int index = static_cast<int>(std::lround(glow_ * (kGlowFrames - 1)));
    const QImage& frame = glowFrame(index);
    if (!frame.isNull()) p.drawImage(glow.topLeft(), frame);
  }
}

Point FieldWidget::fieldPoint(QPointF local) const {
  return flipPoint({local.x(), local.y()}, description_.size.height);
}

void FieldWidget::setHovered(const std::string& id) {
  // Every pointer move ends up here, and a change redraws the whole picture.
  if (id == hovered_) return;
  hovered_ = id;
  stillDirty_ = rect();
  update();
}

void FieldWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    openContextMenu(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // Kept in global coordinates because local ones shift when the window itself follows the drag.
  pressAt_ = event->globalPosition();
  dragging_ = false;
  event->accept();
}

void FieldWidget::mouseMoveEvent(QMouseEvent* event) {
  const FieldElement* button = description_.buttonAt(fieldPoint(event->position()));
  setHovered(button != nullptr && button->hoverHighlight ? button->id : std::string());
  if (!pressAt_ || (event->buttons() & Qt::LeftButton) == 0) return;
  const QPointF moved = event->globalPosition() - *pressAt_;
  // Tested only until the drag begins, so coming back near the press does not turn it into a
  // click. With a minimum of 3, a move of (2, 2) is 2.8 and still a click, (2, 3) is 3.6 and a
  // drag.
  if (!dragging_ && std::hypot(moved.x(), moved.y()) < description_.dragMinimumDistance) return;
  dragging_ = true;
  if (description_.onDrag) description_.onDrag(false);
}

void FieldWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressAt_) return;
  // Cleared before any callback runs, so that code called from it finds no press pending.
  pressAt_.reset();
  if (dragging_) {
    dragging_ = false;
    if (description_.onDrag) description_.onDrag(true);
    return;
  }
  // The action may replace this field's content (or hide it): work on a copy of the description.
  const FieldDescription clicked = description_;
  clicked.click(fieldPoint(event->position()));
  // The action may have changed what the description is built from. This also means the widget
  // must outlive the action.
  rebuild();
}

void FieldWidget::leaveEvent(QEvent* event) {
  // No further move arrives once the pointer is outside, so the highlight is cleared here.
  setHovered({});
  QWidget::leaveEvent(event);
}

bool FieldWidget::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const Point p = fieldPoint(help->pos());
    std::string text;
    // Searched from the back: where elements overlap, the later one's tooltip wins.
    for (auto it = description_.elements.rbegin(); it != description_.elements.rend(); ++it) {
      const bool carries = it->kind == FieldElementKind::button || it->kind == FieldElementKind::tooltip;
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

void FieldWidget::openContextMenu(QPoint global) {
  if (description_.menu.empty()) return;
  QMenu menu(this);
  // The menu lives on this stack frame, so the pointer is valid only until the function returns,
  // and showMenu must not keep its reference.
  menu_ = &menu;
  // The actions may replace this field: each menu entry carries its own copy of what it calls.
  for (const FieldMenuItem& item : description_.menu) {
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

void FieldWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // updatePulse() reads isVisible(), so this handler and hideEvent() keep the timer from ticking
  // for a hidden field.
  updatePulse();
}

void FieldWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updatePulse();
}

}  // namespace quindle::app
