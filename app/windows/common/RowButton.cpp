#include "app/windows/common/RowButton.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>

#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"

namespace quindle::app {
namespace {

constexpr double kSize = 11.5;
constexpr double kIcon = 12;
constexpr double kGap = 4;

QColor rowButtonColor(const QWidget* w, const DynamicColor& c) {
  const Rgba r = c.resolve(controlAppearance(w));
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha));
}

}  // namespace

RowButton::RowButton(const QString& title, std::string icon, DynamicColor tint, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), tint_(std::move(tint)) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize RowButton::sizeHint() const {
  const QFontMetricsF m(areaFont(kSize, QFont::Medium));
  return {static_cast<int>(std::ceil(16 + kIcon + kGap + m.horizontalAdvance(text()))),
          static_cast<int>(std::ceil(12 + m.height()))};
}

QSize RowButton::minimumSizeHint() const { return {40, sizeHint().height()}; }

void RowButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  QPainterPath shape;
  shape.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
  p.setBrush(rowButtonColor(this, Theme::paper()));
  p.setPen(QPen(rowButtonColor(this, Theme::line()), 1));
  p.drawPath(shape);

  const double room = r.width() - 16 - kIcon - kGap;
  const FittedLabel fitted = fitLabel(text(), kSize, QFont::Medium, std::max(0.0, room));
  QFont font = areaFont(kSize, QFont::Medium);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(kSize * fitted.scale))));
  const QFontMetricsF m(font);
  const double textWidth = m.horizontalAdvance(fitted.text);
  const double total = kIcon + kGap + textWidth;
  const double left = std::max(8.0, (r.width() - total) / 2);
  const QColor tint = rowButtonColor(this, tint_);
  drawSymbol(p, icon_, QRectF(left, (r.height() - kIcon) / 2, kIcon, kIcon), tint, PaintedFontWeight::medium);
  p.setFont(font);
  p.setPen(tint);
  p.drawText(QPointF(left + kIcon + kGap, (r.height() - m.height()) / 2 + m.ascent()), fitted.text);
}

}  // namespace quindle::app
