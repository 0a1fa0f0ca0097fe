/*
 * Builds the settings in two forms: SettingsView, a fixed-size view with a tab bar over a stack of
 * pages, and SettingsArea, which holds a GeneralTab alone and varies in height. The view's current
 * tab is kept once, in tab_: setTab stores it, switches the stack and repaints the buttons, and
 * each button asks through its callback whether it is the chosen one. Colours are resolved while
 * painting, so a new colour theme needs only a renewed window palette and a repaint.
 */
#include "app/windows/settings/SettingsView.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <string>
#include <utility>

#include "app/model/Settings.h"
#include "app/theme/DesktopFonts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/settings/AboutTab.h"
#include "app/windows/settings/GeneralTab.h"
#include "app/windows/settings/HistoryTab.h"
#include "app/windows/settings/SettingsForm.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

QColor settingsViewColor(const DynamicColor& c, const QWidget* widget) {
  const Rgba r = c.resolve(controlAppearance(widget));
  // The alpha is left out, so the colour comes out opaque whatever the palette says.
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue));
}

// One tab of the bar: its symbol beside its text, the chosen one on the soft accent in the accent's text
// colour.
class TabButton final : public QAbstractButton {
 public:
  TabButton(const QString& text, std::string symbol, std::function<bool()> chosen)
      : symbol_(std::move(symbol)), chosen_(std::move(chosen)) {
    // settingsAccessible knows a tab by this property and then treats the widget as a
    // QAbstractButton, so only buttons may carry it.
    setProperty(kSettingsTabProperty, true);
    setText(text);
    setAccessibleName(text);
    setFont(desktopFont(12, QFont::Normal));
    setCursor(Qt::PointingHandCursor);
  }
  [[nodiscard]] QSize sizeHint() const override {
    // Matches paintEvent: the text starts at 32, after the symbol, and 12 remain behind it. A text
    // 60 wide gives 104, of which the text box gets 68, enough to absorb the dropped fraction.
    return {static_cast<int>(QFontMetricsF(font()).horizontalAdvance(text())) + 44, 28};
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = chosen_();
    if (on) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
      p.fillPath(shape, settingsViewColor(Theme::dorvSoft(), this));
    }
    const QColor ink = on ? settingsViewColor(Theme::dorvText(), this) : settingsViewColor(Theme::ink(), this);
    drawSymbol(p, symbol_, QRectF(12, (height() - 14) / 2.0, 14, 14), ink, PaintedFontWeight::medium);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(QRectF(32, 0, width() - 36, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  std::string symbol_;
  std::function<bool()> chosen_;
};

}  // namespace

SettingsView::SettingsView(const SettingsServices& services, int tab, QWidget* parent)
    : QWidget(parent), stack_(new QStackedWidget(this)), general_(new GeneralTab(services, true)) {
  setFixedSize(kWidth, kHeight);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 10, 0, 0);
  box->setSpacing(6);
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  // The order binds: button i calls setTab(i), which shows page i of the stack, so the pages below
  // are added in the same order. Another tab also needs a larger loop bound, buttons_ and range in
  // setTab.
  const std::pair<const char*, const char*> tabs[] = {
      {"Allgemein", "emblem-system"}, {"Verlauf", "document-open-recent"}, {"Über", "dialog-information"}};
  for (int i = 0; i < 3; ++i) {
    auto* button = new TabButton(QString::fromStdString(core::T(core::LS(tabs[i].first))), tabs[i].second,
                                 [this, i] { return tab_ == i; });
    QObject::connect(button, &QAbstractButton::clicked, this, [this, i] { setTab(i); });
    buttons_[static_cast<std::size_t>(i)] = button;
    bar->addWidget(button);
  }
  bar->addStretch(1);
  // A layout is no widget, so the buttons become children of the view itself. settingsAccessible
  // relies on this: it looks for the SettingsView as a button's parent to tell which tab is
  // selected.
  box->addLayout(bar);
  stack_->addWidget(general_);
  stack_->addWidget(new HistoryTab(services));
  stack_->addWidget(new AboutTab(services.version));
  box->addWidget(stack_, 1);
  // Comes after the loop and the pages: setTab repaints through the pointers in buttons_, and the
  // stack ignores an index it has no page for.
  setTab(tab);
  // Another palette repaints the whole view at once, the tabs and their pages included.
  paletteWatch_ = services.settings.colorTheme.observe([this](const std::string&) {
    // The window's toolkit palette is made of the palette's colours: it is made anew.
    applyAppearance(*window());
    update();
    // The search goes down through all levels, so controls deep inside the pages are reached as
    // well.
    for (QWidget* w : findChildren<QWidget*>()) w->update();
  });
}

void SettingsView::setTab(int tab) {
  // A number out of range falls back to the first tab: both -1 and 3 become 0.
  tab_ = (tab >= 0 && tab < 3) ? tab : 0;
  stack_->setCurrentIndex(tab_);
  // All buttons, because the one left has to lose its highlight as the new one gains it.
  for (QAbstractButton* b : buttons_) b->update();
}

// Null when the stack has no page at that index.
QWidget* SettingsView::page(int tab) const { return stack_->widget(tab); }

void SettingsView::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.fillRect(rect(), settingsViewColor(Theme::paper(), this));
}

SettingsArea::SettingsArea(const SettingsServices& services, QWidget* parent)
    : QWidget(parent), general_(new GeneralTab(services, false)) {
  setMinimumHeight(kLeastHeight);
  setMaximumHeight(kHeight);
  // Maximum makes the size hint the upper limit vertically; when room is short the area shrinks,
  // down to kLeastHeight.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(general_);
}

}  // namespace quindle::app
