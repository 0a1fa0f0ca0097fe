/*
 * Paints a glyph over an optional circle. The setters only store values and request a repaint;
 * paintEvent() turns the stored theme colours into real ones, so nothing resolved is kept between
 * paints.
 */
#include "app/windows/file/SymbolMark.h"

#include <QPainter>

#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"

namespace quindle::app {
namespace {

QColor symbolMarkColor(const Rgba& r, double opacity = 1) {
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha * opacity));
}

}  // namespace

SymbolMark::SymbolMark(std::string name, double glyphSize, DynamicColor color, int side, QWidget* parent,
                       PaintedFontWeight weight)
    : QWidget(parent), name_(std::move(name)), glyphSize_(glyphSize), color_(std::move(color)), weight_(weight) {
  setFixedSize(side, side);
}

void SymbolMark::setCircle(DynamicColor color, double opacity) {
  circle_ = std::move(color);
  circleOpacity_ = opacity;
  update();
}

void SymbolMark::setSymbol(std::string name, DynamicColor color) {
  name_ = std::move(name);
  color_ = std::move(color);
  update();
}

// The opacity scales the colour's own alpha: 0.8 at opacity 0.5 gives 0.4. The painter uses this
// same result, so the opacity must not be applied again there.
std::optional<Rgba> SymbolMark::circleColor() const {
  if (!circle_) return std::nullopt;
  Rgba r = circle_->resolve(controlAppearance(this));
  r.alpha *= circleOpacity_;
  return r;
}

void SymbolMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (const auto c = circleColor()) {
    p.setPen(Qt::NoPen);
    p.setBrush(symbolMarkColor(*c));
    p.drawEllipse(QRectF(rect()));
  }
  if (name_.empty()) return;
  // Equal margins centre the glyph: 14 in a widget of 16 starts at 1.
  const QRectF box((width() - glyphSize_) / 2, (height() - glyphSize_) / 2, glyphSize_, glyphSize_);
  drawSymbol(p, name_, box, symbolMarkColor(color_.resolve(controlAppearance(this))), weight_);
}

}  // namespace quindle::app
