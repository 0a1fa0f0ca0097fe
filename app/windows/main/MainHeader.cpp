#include "app/windows/main/MainHeader.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/base/NotificationBus.h"
#include "app/files/FileJobModel.h"
#include "app/model/Settings.h"
#include "app/theme/AccessibleParts.h"
#include "app/theme/Palette.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AppIcon.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/TargetPicker.h"
#include "app/windows/main/ThemedLabel.h"

namespace quindle::app {

namespace {

QColor mainHeaderColor(const DynamicColor& c, Appearance appearance, double opacity = 1) {
  const Rgba r = c.resolve(appearance);
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha * opacity));
}

QColor mainHeaderColor(const Rgba& r) {
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha));
}

void markTour(QWidget* widget, int step) { widget->setProperty(kTourStepProperty, step); }

// The application icon, 26 × 26, in the accent colour.
class AppIconView final : public QWidget {
 public:
  explicit AppIconView(QWidget* parent) : QWidget(parent) {
    markDecoration(this);
    setObjectName(QStringLiteral("appIcon"));
    setFixedSize(26, 26);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintAppIcon(p, QRectF(rect()), mainHeaderColor(Theme::dorv(), appearanceOf(*this)));
  }
};

// "Kleine Leiste zeigen" while the small field is down, "Kleine Leiste ausblenden" while it is up: the label
// says what a click does. Symbol and text in a card-coloured capsule with a hairline border.
class ShowFieldButton final : public QAbstractButton {
 public:
  explicit ShowFieldButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFieldUp(false);
  }
  [[nodiscard]] bool fieldUp() const { return fieldUp_; }
  void setFieldUp(bool up) {
    fieldUp_ = up;
    setText(up ? uiText("Kleine Leiste ausblenden") : uiText("Kleine Leiste zeigen"));
    setToolTip(up ? uiText("Die kleine Leiste oben am Bildschirm schliessen")
                  : uiText("Die kleine Leiste oben am Bildschirm öffnen"));
    updateGeometry();
    update();
  }
  [[nodiscard]] QSize sizeHint() const override {
    const QFontMetricsF m(windowFont(12.5, QFont::DemiBold));
    return {static_cast<int>(std::ceil(11 + 11 + 6 + m.horizontalAdvance(text()) + 11)),
            static_cast<int>(std::ceil(m.height() + 10))};
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance look = appearanceOf(*this);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(mainHeaderColor(Theme::line(), look), 1));
    p.setBrush(mainHeaderColor(isDown() ? Theme::dorvSoft() : Theme::card(), look));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const double mid = height() / 2.0;
    drawSymbol(p, "view-top-pane", QRectF(11, mid - 5.5, 11, 11), mainHeaderColor(Theme::ink(), look),
               PaintedFontWeight::semibold);
    const QFont font = windowFont(12.5, QFont::DemiBold);
    const QFontMetricsF m(font);
    p.setFont(font);
    p.setPen(mainHeaderColor(Theme::ink(), look));
    p.drawText(QPointF(11 + 11 + 6, mid + (m.ascent() - m.descent()) / 2), text());
  }

 private:
  bool fieldUp_ = false;
};

// The target row: the chip, "Nur Claude Code" and "Kleine Leiste zeigen" side by side and centred, 8 apart;
// where the three do not fit the header's width whole (a wide font, a long window title in the chip), the
// chip takes a line of its own above the other two, so that no text is cut.
class TargetRow final : public QWidget {
 public:
  TargetRow(int width, QWidget* parent) : QWidget(parent), width_(width) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  void add(QWidget* widget) {
    widget->setParent(this);
    parts_.push_back(widget);
    arrange();
  }
  [[nodiscard]] bool twoLines() const { return oneLineWidth() > width_; }
  [[nodiscard]] QSize sizeHint() const override {
    if (parts_.empty()) return {0, 0};
    if (!twoLines()) return {oneLineWidth(), lineHeight(0, parts_.size())};
    return {width_, lineHeight(0, 1) + kGap + lineHeight(1, parts_.size())};
  }
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool event(QEvent* event) override {
    // A part's size changed (the chip's label follows the chosen target).
    if (event->type() == QEvent::LayoutRequest) {
      arrange();
      updateGeometry();
    }
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange();
  }

 private:
  static constexpr int kGap = 8;

  [[nodiscard]] int oneLineWidth() const {
    int width = 0;
    for (const QWidget* w : parts_) width += w->sizeHint().width();
    return width + kGap * static_cast<int>(parts_.size() > 0 ? parts_.size() - 1 : 0);
  }
  [[nodiscard]] int lineHeight(std::size_t from, std::size_t to) const {
    int height = 0;
    for (std::size_t i = from; i < to; ++i) height = std::max(height, parts_[i]->sizeHint().height());
    return height;
  }
  // Lays the parts from..to out centred on a line whose top is `top`.
  void line(std::size_t from, std::size_t to, int top) {
    int width = 0;
    for (std::size_t i = from; i < to; ++i) width += parts_[i]->sizeHint().width() + (i > from ? kGap : 0);
    const int height = lineHeight(from, to);
    int x = (this->width() - width) / 2;
    for (std::size_t i = from; i < to; ++i) {
      const QSize hint = parts_[i]->sizeHint();
      parts_[i]->setGeometry(x, top + (height - hint.height()) / 2, hint.width(), hint.height());
      x += hint.width() + kGap;
    }
  }
  void arrange() {
    if (parts_.empty()) return;
    if (!twoLines()) {
      line(0, parts_.size(), 0);
      return;
    }
    line(0, 1, 0);
    line(1, parts_.size(), lineHeight(0, 1) + kGap);
  }

  int width_;
  std::vector<QWidget*> parts_;
};

// The area bar's glass behind the buttons.
class AreaBar final : public QWidget {
 public:
  explicit AreaBar(QWidget* parent) : QWidget(parent) {
    markGroup(this, QAccessible::PageTabList, uiText("Bereiche"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintTarnwickGlass(p, QRectF(rect()), 20, appearanceOf(*this));
  }
};

}  // namespace

DynamicColor kickerColor() {
  return DynamicColor([](Appearance appearance) {
    if (appearance == Appearance::dark) return mix(Palette::current().second.dark, 0xFFFFFF, 0.35);
    return Theme::bronzeText().word(appearance);
  });
}

AreaButton::AreaButton(const QString& title, std::string icon, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)) {
  setText(title);
  setAccessibleName(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AreaButton::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void AreaButton::setDot(bool dot) {
  if (dot_ == dot) return;
  dot_ = dot;
  update();
}

QSize AreaButton::sizeHint() const {
  const QFontMetricsF m(windowFont(12.5, QFont::DemiBold));
  return {static_cast<int>(std::ceil(11 + 13 + 5 + m.horizontalAdvance(text()) + 11)),
          static_cast<int>(std::ceil(m.height() + 12))};
}

void AreaButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Appearance look = appearanceOf(*this);
  const QRectF r = QRectF(rect()).adjusted(1, 0.5, -1, -1.5);
  if (selected_) {
    // The shadow: black at 0.08, three soft rings one point down.
    for (int ring = 3; ring >= 1; --ring) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgbF(0, 0, 0, 0.08f / static_cast<float>(ring)));
      const QRectF s = r.translated(0, 1).adjusted(-ring * 0.5, -ring * 0.5, ring * 0.5, ring * 0.5);
      p.drawRoundedRect(s, s.height() / 2, s.height() / 2);
    }
    p.setBrush(mainHeaderColor(Theme::card(), look));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
  const QColor ink = mainHeaderColor(selected_ ? Theme::dorvText() : Theme::muted(), look);
  const double mid = r.center().y();
  drawSymbol(p, icon_, QRectF(11, mid - 6.5, 13, 13), ink, PaintedFontWeight::semibold);
  const QFont font = windowFont(12.5, QFont::DemiBold);
  const QFontMetricsF m(font);
  p.setFont(font);
  p.setPen(ink);
  p.drawText(QPointF(11 + 13 + 5, mid + (m.ascent() - m.descent()) / 2), text());
  if (dot_) {
    p.setPen(Qt::NoPen);
    p.setBrush(mainHeaderColor(Theme::bronze(), look));
    p.drawEllipse(QRectF(width() - 8 - 2, 2, 8, 8));
  }
}

TitleKicker::TitleKicker(QWidget* parent)
    : QWidget(parent),
      one_(new Kicker(uiText("Quindle · alles bleibt auf deinem Computer"), kickerColor(), this)),
      top_(new Kicker(QStringLiteral("Quindle"), kickerColor(), this)),
      bottom_(new Kicker(uiText("alles bleibt auf deinem Computer"), kickerColor(), this)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  arrange();
}

QSize TitleKicker::sizeHint() const { return {one_->sizeHint().width(), minimumSizeHint().height()}; }

QSize TitleKicker::minimumSizeHint() const {
  const QSize top = top_->sizeHint();
  const QSize bottom = bottom_->sizeHint();
  return {std::max(top.width(), bottom.width()), top.height() + 1 + bottom.height()};
}

void TitleKicker::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

bool TitleKicker::twoLines() const { return width() < one_->sizeHint().width(); }

void TitleKicker::arrange() {
  const bool two = twoLines();
  one_->setVisible(!two);
  top_->setVisible(two);
  bottom_->setVisible(two);
  const int h = height();
  const QSize one = one_->sizeHint();
  one_->setGeometry(0, (h - one.height()) / 2, one.width(), one.height());
  const QSize top = top_->sizeHint();
  const QSize bottom = bottom_->sizeHint();
  const int y = (h - (top.height() + 1 + bottom.height())) / 2;
  top_->setGeometry(0, y, top.width(), top.height());
  bottom_->setGeometry(0, y + top.height() + 1, bottom.width(), bottom.height());
}

MainHeader::MainHeader(const MainModels& models, std::function<void(int)> selectTab, QWidget* parent)
    : QWidget(parent), models_(models) {
  Settings& settings = models_.settings;
  // As high as its rows need, whatever the area below asks of the window: it never stretches or squeezes.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(16, 10, 16, 12 + 1);
  rows->setSpacing(12);

  // Row 1: icon, kicker, the two switches.
  auto* title = new QHBoxLayout;
  title->setSpacing(10);
  title->setContentsMargins(0, 0, 4, 0);
  auto* icon = new AppIconView(this);
  markTour(icon, 0);
  kicker_ = new TitleKicker(this);
  paste_ = new BandSwitch(
      uiText("Einfügen"), "insert-text",
      {[&settings] { return settings.autoPaste.get(); }, [&settings](bool on) { settings.autoPaste.set(on); }}, true,
      uiText("Fertigen Text automatisch an der Cursor-Stelle einfügen"), this);
  markTour(paste_, 2);
  enter_ = new BandSwitch(
      uiText("Enter"), "return",
      {[&settings] { return settings.pressEnter.get(); }, [&settings](bool on) { settings.pressEnter.set(on); }}, true,
      {}, this);
  markTour(enter_, 3);
  title->addWidget(icon);
  title->addWidget(kicker_, 1);
  title->addSpacing(4);
  title->addWidget(paste_);
  title->addWidget(enter_);
  rows->addLayout(title);

  // Row 2: the area bar.
  struct Area {
    const char* title;
    const char* icon;
    int tour;
  };
  static constexpr std::array<Area, 5> kAreas{{{"Diktieren", "audio-input-microphone", 1},
                                               {"Datei umwandeln", "text-x-generic", 7},
                                               {"Seiten", "folder-filled", 8},
                                               {"Verlauf", "document-open-recent", 9},
                                               {"Einstellungen", "preferences-system", 10}}};
  auto* bar = new AreaBar(this);
  auto* buttons = new QHBoxLayout(bar);
  buttons->setContentsMargins(3, 3, 3, 3);
  buttons->setSpacing(2);
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    auto* button = new AreaButton(uiText(kAreas[i].title), kAreas[i].icon, bar);
    markTour(button, kAreas[i].tour);
    const int index = static_cast<int>(i);
    connect(button, &QAbstractButton::clicked, this, [selectTab, index] {
      if (selectTab) selectTab(index);
    });
    buttons->addWidget(button);
    areas_[i] = button;
  }
  rows->addWidget(bar, 0, Qt::AlignHCenter);

  // Row 3: the target row.
  auto* target = new TargetRow(kMainViewWidth - 2 * 16, this);
  chip_ = new TargetChip(models_, this);
  markTour(chip_, 4);
  onlyClaude_ = new BandSwitch(
      uiText("Nur Claude Code"), "changes-prevent",
      {[&settings] { return settings.onlyClaudeCode.get(); },
       [&settings](bool on) { settings.onlyClaudeCode.set(on); }},
      true,
      uiText("An: Quindle fügt nur in die Claude-App und ins Terminal ein. In Mail, Gmail und allen anderen Apps wird "
             "nur kopiert."),
      this);
  markTour(onlyClaude_, 5);
  auto* showField = new ShowFieldButton(this);
  showField_ = showField;
  markTour(showField, 6);
  NotificationBus& bus = models_.notifications;
  connect(showField, &QAbstractButton::clicked, this,
          [&bus, showField] { bus.post(showField->fieldUp() ? tarnWickHideField : tarnWickShowField); });
  fieldUpWatch_ = bus.observe(tarnWickFieldUp, [showField](const Notification&) { showField->setFieldUp(true); });
  fieldDownWatch_ = bus.observe(tarnWickFieldDown, [showField](const Notification&) { showField->setFieldUp(false); });
  target->add(chip_);
  target->add(onlyClaude_);
  target->add(showField);
  rows->addWidget(target);

  pasteWatch_ = settings.autoPaste.observe([this](const bool&) { pasteChanged(); });
  enterWatch_ = settings.pressEnter.observe([this](const bool&) { enter_->update(); });
  onlyClaudeWatch_ = settings.onlyClaudeCode.observe([this](const bool&) { onlyClaude_->update(); });
  if (models_.job != nullptr) stageWatch_ = models_.job->stage.observe([this](const auto&) { updateDot(); });
  pasteChanged();
}

MainHeader::~MainHeader() = default;

void MainHeader::pasteChanged() {
  const bool on = models_.settings.autoPaste.get();
  paste_->update();
  enter_->setSwitchEnabled(on);
  onlyClaude_->setSwitchEnabled(on);
  enter_->setToolTip(on ? uiText("Nach dem Einfügen Enter drücken, z. B. um in Claude Code abzuschicken")
                        : uiText("Geht nur zusammen mit «Einfügen»"));
}

void MainHeader::showTab(int tab) {
  tab_ = tab;
  for (std::size_t i = 0; i < areas_.size(); ++i) areas_[i]->setSelected(static_cast<int>(i) == tab);
  updateDot();
}

void MainHeader::updateDot() {
  const bool working = models_.job != nullptr && models_.job->stage.get().kind == FileJobModel::Stage::Kind::working;
  areas_[1]->setDot(working && tab_ != 1);
}

void MainHeader::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Appearance look = appearanceOf(*this);
  const QRectF r(rect());
  p.fillRect(r, mainHeaderColor(Theme::paper(), look));
  for (const Theme::RadialGradient& layer : Theme::nebula().layers) {
    const QPointF centre = layer.center == Theme::Corner::topLeading ? r.topLeft() : r.topRight();
    QRadialGradient gradient(centre, layer.endRadius);
    const double start = layer.endRadius > 0 ? layer.startRadius / layer.endRadius : 0;
    gradient.setColorAt(start, mainHeaderColor(layer.from));
    gradient.setColorAt(1, mainHeaderColor(layer.to));
    p.fillRect(r, gradient);
  }
  p.fillRect(QRectF(0, r.height() - 1, r.width(), 1), mainHeaderColor(Theme::line(), look));
}

}  // namespace quindle::app
