#include "app/windows/common/NoticeLine.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/theme/HUDSymbols.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"
#include "app/windows/common/ClampedLabel.h"

namespace quindle::app {

namespace {
constexpr int kSymbol = 14;
}

NoticeLine::NoticeLine(QWidget* parent)
    : QWidget(parent), label_(new ClampedLabel({}, areaFont(12, QFont::Medium), Theme::ok(), 0, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSymbol + 6, 0, 0, 0);
  row->addWidget(label_, 1);
}

void NoticeLine::setText(const QString& text, Outcome outcome) {
  outcome_ = outcome;
  label_->setText(text);
  label_->setColor(outcome == Outcome::done ? Theme::ok() : Theme::warnText());
  update();
}

const char* NoticeLine::symbol() const {
  return outcome_ == Outcome::done ? "checkmark.circle.fill" : "exclamationmark.triangle.fill";
}

QString NoticeLine::text() const { return label_->text(); }

void NoticeLine::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Rgba c = (outcome_ == Outcome::done ? Theme::ok() : Theme::warn()).resolve(controlAppearance(this));
  drawHUDSymbol(p, symbol(), QRectF(0, 1, kSymbol, kSymbol),
                QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)), HUDFontWeight::medium);
}

}  // namespace quindle::app
