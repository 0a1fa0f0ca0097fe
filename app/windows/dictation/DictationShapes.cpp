#include "app/windows/dictation/DictationShapes.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/dictation/RingPixels.h"

namespace quindle::app {

namespace {

QColor dictationShapesColor(const DynamicColor& c, Appearance appearance, double opacity = 1) {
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
  disc(p, c, 96, dictationShapesColor(Theme::dorvSoft(), look));
  disc(p, c, 70, dictationShapesColor(Theme::dorv(), look, isDown() ? 0.8 : 1));
  drawSymbol(p, "audio-input-microphone", QRectF(48 - 14, 48 - 14, 28, 28), Qt::white, PaintedFontWeight::semibold);
}

LevelRings::LevelRings(double level, QWidget* parent) : QWidget(parent), ease_(level), shown_(level) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The display paints its own paper: the window, the view and the panel behind it are not painted again
  // for each of the level's frames.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void LevelRings::showLevel(double level) {
  if (level == shown_) return;
  const QRect was = ringBounds(shown_);
  shown_ = level;
  // Only the square the outer ring covers, before and after, changes.
  update(was.united(ringBounds(shown_)));
}

QRect LevelRings::ringBounds(double level) const {
  const double d = diameters(level).outer;
  const QPointF c(width() / 2.0, height() / 2.0);
  // One pixel more on each side for the antialiased edge.
  return QRectF(c.x() - d / 2, c.y() - d / 2, d, d).toAlignedRect().adjusted(-1, -1, 1, 1) & rect();
}

QSize LevelRings::sizeHint() const {
  // As high as the largest ring at full level is across: a widget cannot paint beyond its rectangle, and
  // a display of the rings' 112 at rest cut the swelling rings flat at the top and bottom.
  const int reach = static_cast<int>(std::ceil(diameters(1).outer)) + 2;
  return {reach, reach};
}

LevelRings::Diameters LevelRings::diameters(double level) {
  const double l = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
  return {110 * (1 + 0.6 * l), 82 * (1 + 0.35 * l), 62};
}

void LevelRings::setLevel(double level) {
  if (level == ease_.target()) return;
  const auto now = LevelEase::Clock::now();
  showLevel(ease_.at(now));
  ease_.aim(level, now);
  // Restarted by every update: it fires only once they stop (or come slower than its frames).
  settle_.start(kSettleFrameMs, this);
}

void LevelRings::timerEvent(QTimerEvent* event) {
  if (event->timerId() != settle_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  const auto now = LevelEase::Clock::now();
  showLevel(ease_.at(now));
  if (ease_.arrived(now)) settle_.stop();
}

const QImage& LevelRings::symbol(qreal ratio) {
  if (symbol_.isNull() || symbol_.devicePixelRatio() != ratio) {
    symbol_ = QImage((QSizeF(kSymbol, kSymbol) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    symbol_.setDevicePixelRatio(ratio);
    symbol_.fill(Qt::transparent);
    QPainter p(&symbol_);
    p.setRenderHint(QPainter::Antialiasing);
    drawSymbol(p, "waveform", QRectF(0, 0, kSymbol, kSymbol), Qt::white, PaintedFontWeight::semibold);
  }
  return symbol_;
}

void LevelRings::paintEvent(QPaintEvent* event) {
  const Appearance look = appearanceOf(*this);
  const qreal ratio = devicePixelRatioF();
  // One picture of the whole display, kept between frames: each frame computes and hands over only the
  // rectangle it repaints, without a new image (and its fresh pages) 30 times a second.
  const QSize size = (QSizeF(this->size()) * ratio).toSize();
  if (picture_.size() != size || picture_.devicePixelRatio() != ratio) {
    picture_ = QImage(size, QImage::Format_RGB32);
    picture_.setDevicePixelRatio(ratio);
  }
  if (picture_.isNull()) return;
  const QRect area = event->rect() & rect();
  const QRect pixels =
      QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toAlignedRect() & QRect(QPoint(0, 0), size);
  if (pixels.isEmpty()) return;
  const QPointF c(width() / 2.0, height() / 2.0);
  const Diameters d = diameters(shown_);
  const auto disc = [&](double diameter, double opacity) {
    const QColor color = dictationShapesColor(Theme::rec(), look, opacity);
    return RingDisc{diameter / 2 * ratio, color.rgb() & 0xFFFFFFu, color.alphaF()};
  };
  const RingDisc discs[] = {disc(d.outer, 0.10), disc(d.middle, 0.18), disc(d.inner, 1)};
  const std::ptrdiff_t stride = picture_.bytesPerLine() / 4;
  auto* first = reinterpret_cast<std::uint32_t*>(picture_.bits()) + pixels.y() * stride + pixels.x();
  paintRings(first, pixels.width(), pixels.height(), stride, c.x() * ratio - pixels.x(), c.y() * ratio - pixels.y(),
             dictationShapesColor(Theme::paper(), look).rgb() & 0xFFFFFFu, discs);
  QPainter p(this);
  p.drawImage(QRectF(QPointF(pixels.topLeft()) / ratio, QSizeF(pixels.size()) / ratio), picture_, pixels);
  p.drawImage(QPointF(c.x() - kSymbol / 2.0, c.y() - kSymbol / 2.0), symbol(ratio));
}

SpinnerWheel::SpinnerWheel(QWidget* parent) : QWidget(parent) {
  setFixedSize(32, 32);
  turn_.setInterval(80);
  connect(&turn_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
  // The documentation pictures show the wheel at rest: turning, it would stand wherever the picture
  // happened to be taken, and no two renderings would agree.
  if (qEnvironmentVariableIsEmpty("TARNWICK_SNAPSHOT")) turn_.start();
}

void SpinnerWheel::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Appearance look = appearanceOf(*this);
  p.translate(16, 16);
  for (int i = 0; i < 12; ++i) {
    const double age = static_cast<double>((step_ - i + 12) % 12) / 12.0;
    QPen pen(dictationShapesColor(Theme::dorv(), look, 1.0 - 0.8 * age), 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const double a = i * 3.14159265358979 / 6;
    p.drawLine(QPointF(8 * std::cos(a), 8 * std::sin(a)), QPointF(14 * std::cos(a), 14 * std::sin(a)));
  }
}

}  // namespace quindle::app
