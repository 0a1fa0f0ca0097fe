#include "app/windows/main/MainView.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/theme/DesktopFonts.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/common/AreaScrollBar.h"
#include "app/windows/main/MainHeader.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"

namespace quindle::app {

int storedMainTab(const platform::defaults::SettingsStore& defaults) {
  const std::optional<platform::json::Value> value = defaults.object("mainTab");
  if (!value) return 0;
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return -1;
    return static_cast<int>(n);
  }
  if (value->is_number_unsigned()) return -1;
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Far outside every area's number: the settings area, with no button selected.
    if (!std::isfinite(d) || std::abs(d) > 1e9) return -1;
    return static_cast<int>(std::trunc(d));
  }
  return 0;
}

MainView::MainView(const MainModels& models, QWidget* parent) : QWidget(parent), models_(models) {
  setFixedWidth(kMainViewWidth);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  header_ = new MainHeader(
      models_, [this](int tab) { selectTab(tab); }, this);
  stack->addWidget(header_);
  // The area scrolls only when the window cannot be as high as it needs; the scroll area is then as
  // high as the limit leaves, and the area takes that height where it can shrink (fitArea).
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBar(new AreaScrollBar(scroll_));
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  areaFrame_ = new QWidget;
  areaFrame_->setAutoFillBackground(false);
  areaLayout_ = new QVBoxLayout(areaFrame_);
  areaLayout_->setContentsMargins(20, 20, 20, 20);
  areaLayout_->setSpacing(0);
  scroll_->setWidget(areaFrame_);
  scroll_->viewport()->installEventFilter(this);
  stack->addWidget(scroll_, 1);
  followMainTab();
}

bool MainView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport()) {
    // The area's height changed: the scroll area has no layout that would tell the view, so the view asks
    // the window for its new height itself.
    if (event->type() == QEvent::LayoutRequest) {
      updateGeometry();
      fitArea();
    } else if (event->type() == QEvent::Resize) {
      fitArea();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainView::fitArea() {
  const QWidget* view = scroll_->viewport();
  // The area's height at the view's width, wrapped texts counted at their real width (a scroll area that
  // resizes its content itself would take the content's least height, which counts wrapped texts at
  // some narrower width, and scroll a view that has all the room it needs).
  const auto heightAt = [this](int width) {
    return areaFrame_->hasHeightForWidth() ? areaFrame_->heightForWidth(width) : areaFrame_->sizeHint().height();
  };
  // Measured without the scroll bar first: a bar shown for a moment, while the view was still lower,
  // narrowed the area, a text wrapped once more there, and the area no longer fitted: the bar stayed.
  int width = scroll_->width();
  int height = heightAt(width);
  if (height > scroll_->height()) {
    width = scroll_->width() - scroll_->verticalScrollBar()->sizeHint().width();
    height = heightAt(width);
  }
  if (scrollsItself(area_)) height = std::max(areaLayout_->minimumSize().height(), view->height());
  height = std::max(height, view->height());
  if (areaFrame_->size() != QSize(width, height)) areaFrame_->resize(width, height);
}

void MainView::setHeightLimit(std::function<int()> limit) {
  heightLimit_ = std::move(limit);
  updateGeometry();
}

int MainView::naturalHeight() const {
  const auto heightOf = [](const QWidget* w) {
    const int h = w->hasHeightForWidth() ? w->heightForWidth(kMainViewWidth) : w->sizeHint().height();
    return std::clamp(h, w->minimumHeight(), w->maximumHeight());
  };
  return heightOf(header_) + heightOf(areaFrame_);
}

void MainView::followMainTab() { show(storedMainTab(models_.defaults)); }

void MainView::selectTab(int tab) {
  (void)models_.defaults.set("mainTab", platform::json::Value(tab));
  show(tab);
}

void MainView::show(int tab) {
  const MainArea area = mainAreaOf(tab);
  const bool rebuild = areaWidget_ == nullptr || area != area_;
  tab_ = tab;
  area_ = area;
  header_->showTab(tab);
  if (!rebuild) return;
  if (areaWidget_ != nullptr) {
    areaLayout_->removeWidget(areaWidget_);
    areaWidget_->hide();
    areaWidget_->deleteLater();
  }
  areaWidget_ = makeMainArea(area, models_);
  areaWidget_->setParent(areaFrame_);
  areaLayout_->addWidget(areaWidget_);
  areaWidget_->show();
  fitArea();
}

int MainView::fixedHeight() { return static_cast<int>(std::lround(kMainViewHeight * desktopFontScale())); }

QSize MainView::sizeHint() const {
  const int height = fixedHeight();
  return {kMainViewWidth, heightLimit_ ? std::min(height, std::max(1, heightLimit_())) : height};
}

QWidget* MainView::tourAnchor(int step) const {
  for (QWidget* child : header_->findChildren<QWidget*>()) {
    const QVariant value = child->property(kTourStepProperty);
    if (value.isValid() && value.toInt() == step) return child;
  }
  return nullptr;
}

void MainView::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const Rgba r = Theme::paper().resolve(appearanceOf(*this));
  p.fillRect(rect(), QColor::fromRgbF(float(r.red), float(r.green), float(r.blue)));
}

}  // namespace quindle::app
