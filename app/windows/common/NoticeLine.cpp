#include "app/windows/common/NoticeLine.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <string>
#include <vector>

#include "app/base/Log.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"
#include "app/windows/common/ClampedLabel.h"

namespace quindle::app {

namespace {
constexpr int kSymbol = 14;
// Room kept below and above the line when it is scrolled into view.
constexpr int kRevealMargin = 12;

// The scroll areas whose content holds `widget`, innermost first.
std::vector<QScrollArea*> scrollAreasOf(const QWidget& widget) {
  std::vector<QScrollArea*> areas;
  for (QWidget* w = widget.parentWidget(); w != nullptr; w = w->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(w);
    if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(&widget)) areas.push_back(area);
  }
  return areas;
}
}  // namespace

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
  if (text.isEmpty()) return;
  Log::app((outcome == Outcome::done ? "notice: " : "notice FAILED: ") + text.toStdString());
  // The line may still be hidden, and the layouts around it unsettled: it is brought into view once it
  // shows, and again as they settle.
  revealing_ = true;
  QTimer::singleShot(0, this, [this] { reveal(); });
}

const char* NoticeLine::symbol() const { return outcome_ == Outcome::done ? "emblem-ok" : "dialog-warning"; }

QString NoticeLine::text() const { return label_->text(); }

bool NoticeLine::inView() const {
  for (const QScrollArea* area : scrollAreasOf(*this)) {
    const QRect mine(mapTo(area->viewport(), QPoint(0, 0)), size());
    if (!area->viewport()->rect().contains(mine)) return false;
  }
  return true;
}

void NoticeLine::reveal() {
  if (!revealing_ || !isVisible() || text().isEmpty()) return;
  for (QScrollArea* area : scrollAreasOf(*this)) {
    // An area whose content grows after this (the window's area is resized to its content later) is asked
    // again when its range changes.
    connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, &NoticeLine::rangeChanged,
            Qt::UniqueConnection);
    area->ensureWidgetVisible(this, 0, kRevealMargin);
  }
  if (inView()) revealing_ = false;
}

void NoticeLine::rangeChanged(int /*min*/, int /*max*/) { reveal(); }

void NoticeLine::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reveal();
}

void NoticeLine::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  revealing_ = false;
}

void NoticeLine::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  reveal();
}

void NoticeLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  reveal();
}

void NoticeLine::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Rgba c = (outcome_ == Outcome::done ? Theme::ok() : Theme::warn()).resolve(controlAppearance(this));
  drawSymbol(p, symbol(), QRectF(0, 1, kSymbol, kSymbol), QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)),
             PaintedFontWeight::medium);
}

}  // namespace quindle::app
