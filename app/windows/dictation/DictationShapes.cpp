#include "app/windows/dictation/DictationShapes.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/theme/HUDSymbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"

namespace quindle::app {

namespace {

QColor qcolor(const DynamicColor& c, Appearance appearance, double opacity = 1) {
  const Rgba r = c.resolve(appearance);
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha * opacity));
}

void disc(QPainter& p, QPointF centre, double diameter, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(centre, diameter / 2, diameter / 2);
}

}  // namespace

MicCircleButton::MicCircleButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(96, 96);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("mic"));
}

void MicCircleButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Appearance look = appearanceOf(*this);
  const QPointF c(48, 48);
  disc(p, c, 96, qcolor(Theme::dorvSoft(), look));
  disc(p, c, 70, qcolor(Theme::dorv(), look, isDown() ? 0.8 : 1));
  drawHUDSymbol(p, "mic.fill", QRectF(48 - 14, 48 - 14, 28, 28), Qt::white, HUDFontWeight::semibold);
}

LevelRings::LevelRings(double level, QWidget* parent) : QWidget(parent), target_(level), shown_(level) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The display paints its own paper: the window, the view and the panel behind it are not painted again
  // for each of the level's frames.
  setAttribute(Qt::WA_OpaquePaintEvent);
  ease_.setDuration(120);
  ease_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const QRect was = ringBounds(shown_);
    shown_ = value.toDouble();
    // Only the square the outer ring covers, before and after, changes.
    update(was.united(ringBounds(shown_)));
  });
}

QRect LevelRings::ringBounds(double level) const {
  const double d = diameters(level).outer;
  const QPointF c(width() / 2.0, height() / 2.0);
  // One pixel more on each side for the antialiased edge.
  return QRectF(c.x() - d / 2, c.y() - d / 2, d, d).toAlignedRect().adjusted(-1, -1, 1, 1) & rect();
}

QSize LevelRings::sizeHint() const {
  // The largest ring at full level is 176 across; the display keeps 112 high and lets it overlap.
  return {176, 112};
}

LevelRings::Diameters LevelRings::diameters(double level) {
  const double l = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
  return {110 * (1 + 0.6 * l), 82 * (1 + 0.35 * l), 62};
}

void LevelRings::setLevel(double level) {
  if (level == target_) return;
  target_ = level;
  ease_.stop();
  ease_.setStartValue(shown_);
  ease_.setEndValue(level);
  ease_.start();
}

void LevelRings::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const Appearance look = appearanceOf(*this);
  p.fillRect(event->rect(), qcolor(Theme::paper(), look));
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(width() / 2.0, height() / 2.0);
  const Diameters d = diameters(shown_);
  disc(p, c, d.outer, qcolor(Theme::rec(), look, 0.10));
  disc(p, c, d.middle, qcolor(Theme::rec(), look, 0.18));
  disc(p, c, d.inner, qcolor(Theme::rec(), look));
  drawHUDSymbol(p, "waveform", QRectF(c.x() - 11, c.y() - 11, 22, 22), Qt::white, HUDFontWeight::semibold);
}

SpinnerWheel::SpinnerWheel(QWidget* parent) : QWidget(parent) {
  setFixedSize(32, 32);
  turn_.setInterval(80);
  connect(&turn_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
  turn_.start();
}

void SpinnerWheel::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Appearance look = appearanceOf(*this);
  p.translate(16, 16);
  for (int i = 0; i < 12; ++i) {
    const double age = static_cast<double>((step_ - i + 12) % 12) / 12.0;
    QPen pen(qcolor(Theme::dorv(), look, 1.0 - 0.8 * age), 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const double a = i * 3.14159265358979 / 6;
    p.drawLine(QPointF(8 * std::cos(a), 8 * std::sin(a)), QPointF(14 * std::cos(a), 14 * std::sin(a)));
  }
}

}  // namespace quindle::app
