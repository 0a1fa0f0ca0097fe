#include "app/windows/common/AreaScrollBar.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"

namespace quindle::app {
namespace {

constexpr double kMark = 6;            // the capsule's width
constexpr double kScrollBarInset = 2;  // air above and below the capsule's way

QColor areaScrollBarColor(const QWidget* w, const DynamicColor& c, double opacity) {
  const Rgba r = c.resolve(controlAppearance(w));
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha * opacity));
}

}  // namespace

ScrollThumb scrollThumb(double track, int minimum, int maximum, int pageStep, int value, double shortest) {
  if (!(track > 0)) return {};
  const double range = std::max(0, maximum - minimum);
  const double page = std::max(1, pageStep);
  const double length = std::clamp(track * page / (range + page), std::min(shortest, track), track);
  if (range <= 0) return {0, length};
  const double at = std::clamp((value - minimum) / range, 0.0, 1.0);
  return {at * (track - length), length};
}

int scrollValueAt(double start, double track, int minimum, int maximum, int pageStep, double shortest) {
  const ScrollThumb thumb = scrollThumb(track, minimum, maximum, pageStep, minimum, shortest);
  const double room = track - thumb.length;
  if (!(room > 0) || maximum <= minimum) return minimum;
  const double at = std::clamp(start / room, 0.0, 1.0);
  return minimum + static_cast<int>(std::lround(at * (maximum - minimum)));
}

AreaScrollBar::AreaScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setFixedWidth(sizeHint().width());
}

double AreaScrollBar::track() const { return std::max(0.0, height() - 2 * kScrollBarInset); }

QRectF AreaScrollBar::thumbRect() const {
  const ScrollThumb thumb = scrollThumb(track(), minimum(), maximum(), pageStep(), value());
  return {(width() - kMark) / 2, kScrollBarInset + thumb.start, kMark, thumb.length};
}

void AreaScrollBar::paintEvent(QPaintEvent* /*event*/) {
  // Nothing to scroll: the bar keeps its place but shows no capsule.
  if (maximum() <= minimum()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double pressed = isSliderDown() ? 1.0 : 0.75;
  p.setBrush(areaScrollBarColor(this, Theme::muted(), 0.55 * pressed));
  const QRectF thumb = thumbRect();
  p.drawRoundedRect(thumb, kMark / 2, kMark / 2);
}

void AreaScrollBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || maximum() <= minimum()) {
    event->ignore();
    return;
  }
  const QRectF thumb = thumbRect();
  const double y = event->position().y();
  if (y >= thumb.top() && y <= thumb.bottom()) {
    grab_ = y - thumb.top();
    setSliderDown(true);
  } else {
    triggerAction(y < thumb.top() ? SliderPageStepSub : SliderPageStepAdd);
  }
  event->accept();
}

void AreaScrollBar::mouseMoveEvent(QMouseEvent* event) {
  if (grab_ < 0) return;
  const double start = event->position().y() - kScrollBarInset - grab_;
  setSliderPosition(scrollValueAt(start, track(), minimum(), maximum(), pageStep()));
  event->accept();
}

void AreaScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  if (grab_ < 0) return;
  grab_ = -1;
  setSliderDown(false);
  update();
  event->accept();
}

}  // namespace quindle::app
