#include "app/windows/main/ThemedLabel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "app/theme/DesktopFonts.h"
#include "app/windows/common/Appearance.h"
#include "core/L10n.h"

namespace quindle::app {

QString uiText(std::string_view german, const std::vector<std::string>& values) {
  core::LS key{std::string(german)};
  key.args = values;
  return QString::fromStdString(core::T(key));
}

QFont windowFont(double size, int weight, FontDesign design) {
  return desktopFont(size, weight,
                     design == FontDesign::serif        ? FontFamily::serif
                     : design == FontDesign::monospaced ? FontFamily::monospaced
                                                        : FontFamily::sans);
}

ThemedLabel::ThemedLabel(Style style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), font_(windowFont(style_.size, style_.weight, style_.design)) {
  setAttribute(Qt::WA_TranslucentBackground);
  QSizePolicy policy(style_.wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
  policy.setHeightForWidth(style_.wrap);
  setSizePolicy(policy);
}

void ThemedLabel::setText(const QString& text) {
  if (text == text_) return;
  const QSize was = style_.wrap ? QSize() : sizeHint();
  text_ = text;
  setAccessibleName(text);
  // A clock's new digits take the room the old ones had: the layout above is asked again only when the
  // label's size changes, not each second.
  if (style_.wrap || sizeHint() != was) updateGeometry();
  update();
}

int ThemedLabel::flags() const {
  return (style_.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop | (style_.wrap ? Qt::TextWordWrap : 0);
}

QSize ThemedLabel::sizeHint() const {
  const QFontMetricsF metrics(font_);
  if (style_.wrap) return {360, heightForWidth(360)};
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 1,
          static_cast<int>(std::ceil(metrics.height()))};
}

QSize ThemedLabel::minimumSizeHint() const {
  // Wrapped, its height comes from heightForWidth at the width it is given; asking for the height at the
  // narrowest width would make every layout above it far too tall.
  if (style_.wrap) return {40, static_cast<int>(std::ceil(QFontMetricsF(font_).height()))};
  return sizeHint();
}

int ThemedLabel::heightForWidth(int width) const {
  const QFontMetricsF metrics(font_);
  if (!style_.wrap) return static_cast<int>(std::ceil(metrics.height()));
  const QRectF box = metrics.boundingRect(QRectF(0, 0, width, 1e6), flags(), text_);
  return static_cast<int>(std::ceil(box.height()));
}

void ThemedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const Rgba c = style_.color.resolve(appearanceOf(*this));
  p.setPen(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
  p.setFont(font_);
  p.drawText(QRectF(rect()), flags(), text_);
}

}  // namespace quindle::app
