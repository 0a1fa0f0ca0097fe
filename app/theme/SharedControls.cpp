/*
 * Measures and paints the small controls in the palette's colours. A paintEvent first creates a
 * PaintingAppearance, which puts its window's light or dark choice into a thread-local, and
 * sharedControlsColor() resolves theme colours against it. Text takes one path: controlFont()
 * makes an enlarged font, textWidth() and lineHeight() bring its metrics back to widget units, and
 * drawLine() draws it through a shrunken painter. Size hints and paint code add up the same
 * paddings separately, so a change to one needs the same change in the other.
 */
#include "app/theme/SharedControls.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/DesktopFonts.h"
#include "app/theme/DesktopScheme.h"
#include "app/theme/Palette.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

// Fonts are made at 16 times their size and drawn through a painter scaled back, so that half points stay
// exact whatever the screen's dots per inch.
constexpr double kFontScale = 16;

// A 14 pt label gets a font of 224, before the desktop's own scaling, so its raw metrics are 16
// times too large: read them through textWidth() and lineHeight(), or divide by kFontScale.
// Hinting is off because fitting glyphs to the pixel grid at the large size means nothing once
// they are drawn smaller.
QFont controlFont(double size, int weight) {
  QFont f = desktopFont(size * kFontScale, weight);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// The spacing counts once per character, the last one included: five letters at 1.6 add 8. It is
// added by hand because `f` is measured with no spacing set on it.
double textWidth(const QFont& f, const QString& text, double letterSpacing = 0) {
  return QFontMetricsF(f).horizontalAdvance(text) / kFontScale + letterSpacing * text.size();
}

double lineHeight(const QFont& f) { return QFontMetricsF(f).height() / kFontScale; }

// One line of text with its box's top left at `topLeft`, `scale` of the font's size.
void drawLine(QPainter& p, const QFont& f, const QString& text, QPointF topLeft, const QColor& color, double scale = 1,
              double letterSpacing = 0) {
  QFont drawn = f;
  if (letterSpacing != 0) drawn.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing * kFontScale);
  const QFontMetricsF m(drawn);
  p.save();
  // drawText() places the baseline, not the top, so the origin moves down by the ascent, brought
  // back to widget units and to the label's scale. The move comes before the shrinking; the other
  // way round, topLeft itself would be divided by 16.
  p.translate(topLeft.x(), topLeft.y() + m.ascent() / kFontScale * scale);
  p.scale(scale / kFontScale, scale / kFontScale);
  p.setFont(drawn);
  p.setPen(color);
  p.drawText(QPointF(0, 0), text);
  p.restore();
}

// The appearance of the window whose control is being painted; each paintEvent sets it for its own
// duration, so the helpers below need not carry it.
thread_local Appearance painting = Appearance::unknown;

// Puts back the value it found rather than unknown, so a paint nested in another leaves the outer
// one's appearance as it was. Copying is ruled out because a second destructor would restore a
// second time.
struct PaintingAppearance {
  explicit PaintingAppearance(const QWidget* widget) : saved(painting) { painting = controlAppearance(widget); }
  ~PaintingAppearance() { painting = saved; }
  PaintingAppearance(const PaintingAppearance&) = delete;
  PaintingAppearance& operator=(const PaintingAppearance&) = delete;
  Appearance saved;
};

QColor sharedControlsColor(const DynamicColor& c, double opacity = 1) {
  const Rgba r = c.resolve(painting == Appearance::unknown ? controlAppearance() : painting);
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(opacity));
}

QPainterPath rounded(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// Borders lie inside the shape's edge: 1 pt wide, drawn half a point in.
void border(QPainter& p, const QRectF& r, double radius, const QColor& color) {
  p.setPen(QPen(color, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5)));
}

// A button's symbol: 14 pt, 6 pt before its label.
constexpr double kButtonSymbol = 14;
constexpr double kButtonSymbolGap = 6;

double symbolRoom(const std::string& symbol) { return symbol.empty() ? 0 : kButtonSymbol + kButtonSymbolGap; }

// The shared look of the two buttons: the symbol and the label fitted into the padding, centred together.
void paintButtonLabel(QPainter& p, const QRectF& r, const QString& text, const std::string& symbol, int weight,
                      const QColor& color) {
  const double lead = symbolRoom(symbol);
  // 32 is 16 of padding on each side. A button 200 wide with a symbol leaves 200 - 32 - 20 = 148
  // for the label.
  const double room = r.width() - 32 - lead;
  const FittedLabel fitted = fitLabel(text, 14, weight, room);
  const QFont f = controlFont(14, weight);
  const double w = textWidth(f, fitted.text) * fitted.scale;
  const double h = lineHeight(f) * fitted.scale;
  // Symbol and label are centred as one block, using the label's width after shrinking. On a
  // button 200 wide with a label of 80, the block is 100 wide, the symbol starts at 50 and the
  // text at 70.
  const double left = r.center().x() - (lead + w) / 2;
  if (!symbol.empty()) {
    drawSymbol(p, symbol, QRectF(left, r.center().y() - kButtonSymbol / 2, kButtonSymbol, kButtonSymbol), color,
               weight >= QFont::DemiBold ? PaintedFontWeight::semibold : PaintedFontWeight::medium);
  }
  drawLine(p, f, fitted.text, QPointF(left + lead, r.center().y() - h / 2), color, fitted.scale);
}

QSize buttonHint(const QString& text, const std::string& symbol, int weight) {
  const QFont f = controlFont(14, weight);
  return {static_cast<int>(std::ceil(textWidth(f, text) + 32 + symbolRoom(symbol))),
          static_cast<int>(std::ceil(lineHeight(f) + 20))};
}

}  // namespace

// Only the property on the top-level window counts, not one set on a parent in between. Once it is
// set, any value but dark means light, Appearance::unknown included; unset, the palette and the
// desktop decide.
Appearance controlAppearance(const QWidget* widget) {
  if (widget != nullptr) {
    const QVariant chosen = widget->window()->property(kWindowAppearanceProperty);
    if (chosen.isValid())
      return chosen.toInt() == static_cast<int>(Appearance::dark) ? Appearance::dark : Appearance::light;
  }
  return controlAppearance();
}

Appearance controlAppearance() { return Palette::current().appearance(desktopAppearance()); }

FittedLabel fitLabel(const QString& text, double fontSize, int weight, double width, double minScale) {
  const QFont f = controlFont(fontSize, weight);
  const double natural = textWidth(f, text);
  if (natural <= width) return {text, 1};
  // With minScale 0.85 and a width of 90, a label 100 wide is drawn at 0.9, since its smallest
  // size, 85, would fit.
  if (natural * minScale <= width) return {text, width / natural};
  // At the smallest size the text is shortened at its end.
  const QFontMetricsF m(f);
  // The limit is widened first because the result is drawn at minScale: a width of 90 allows 90 /
  // 0.85, about 106, at full size. The factor of 16 matches the enlarged font behind the metrics.
  const QString elided = m.elidedText(text, Qt::ElideRight, width / minScale * kFontScale);
  return {elided, minScale};
}

// ---- Buttons ----

DorvButton::DorvButton(const QString& text, DynamicColor tint, QWidget* parent)
    : QAbstractButton(parent), tint_(std::move(tint)) {
  setText(text);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DorvButton::setTint(DynamicColor tint) {
  tint_ = std::move(tint);
  update();
}

void DorvButton::setSymbol(std::string name) {
  symbol_ = std::move(name);
  updateGeometry();
  update();
}

QSize DorvButton::sizeHint() const { return buttonHint(text(), symbol_, QFont::DemiBold); }

void DorvButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const PaintingAppearance appearance(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  p.fillPath(rounded(r, 10), sharedControlsColor(tint_, isDown() ? 0.8 : 1.0));
  // White on the tint where it is legible (4.5:1), else near-black: a dark palette's accents are light.
  const std::uint32_t tint = tint_.word(controlAppearance(this));
  const QColor label = contrastRatio(0xFFFFFF, tint) >= 4.5 ? QColor(Qt::white) : QColor(0x14, 0x12, 0x16);
  paintButtonLabel(p, r, text(), symbol_, QFont::DemiBold, label);
}

PaperButton::PaperButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PaperButton::setSymbol(std::string name) {
  symbol_ = std::move(name);
  updateGeometry();
  update();
}

QSize PaperButton::sizeHint() const { return buttonHint(text(), symbol_, QFont::Medium); }

void PaperButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const PaintingAppearance appearance(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  p.fillPath(rounded(r, 10), sharedControlsColor(isDown() ? Theme::dorvSoft() : Theme::card()));
  border(p, r, 10, sharedControlsColor(Theme::line()));
  paintButtonLabel(p, r, text(), symbol_, QFont::Medium, sharedControlsColor(Theme::ink()));
}

// ---- Card and heading ----

CardBox::CardBox(QWidget* content, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 18, 18, 18);
  // The layout makes the card the content's parent, so the card deletes it. The alignment keeps
  // the content at its own size in the top left corner instead of stretching it across a wide
  // card.
  layout->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CardBox::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const PaintingAppearance appearance(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(rounded(rect(), 14), sharedControlsColor(Theme::card()));
  border(p, rect(), 14, sharedControlsColor(Theme::line()));
}

Kicker::Kicker(const QString& text, DynamicColor color, QWidget* parent)
    // Unicode's own capitals, whatever the locale: a Turkish "i" stays "I".
    : QWidget(parent), shown_(text.toUpper()), color_(std::move(color)) {}

QSize Kicker::sizeHint() const {
  const QFont f = controlFont(11, QFont::DemiBold);
  return {static_cast<int>(std::ceil(textWidth(f, shown_, 1.6))), static_cast<int>(std::ceil(lineHeight(f)))};
}

void Kicker::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const PaintingAppearance appearance(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  drawLine(p, controlFont(11, QFont::DemiBold), shown_, QPointF(0, 0), sharedControlsColor(color_), 1, 1.6);
}

// ---- Progress bar ----

DorvBar::DorvBar(double value, QWidget* parent) : QWidget(parent), value_(value), shown_(std::clamp(value, 0.0, 1.0)) {
  setFixedHeight(8);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  slide_.setDuration(300);
  slide_.setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.toDouble();
    update();
  });
}

double DorvBar::fillWidth(double width, double value) {
  // Not a number counts as nothing done.
  const double p = !(value > 0) ? 0.0 : (value >= 1 ? 1.0 : value);
  // The floor of 8 equals the bar's height, so the smallest fill is a full circle: on a bar 200
  // wide, 0.02 would give 4 and becomes 8, while 0.5 gives 100. The floor holds at 0 too, so an
  // empty bar still shows a dot.
  return std::max(width * p, 8.0);
}

// The slide starts from what is on screen, not from the last goal, so a value arriving halfway
// causes no jump. value_ keeps the number as given, even outside 0 to 1; only the end of the slide
// is limited.
void DorvBar::setValue(double value) {
  value_ = value;
  slide_.stop();
  slide_.setStartValue(shown_);
  slide_.setEndValue(!(value > 0) ? 0.0 : std::min(value, 1.0));
  slide_.start();
}

void DorvBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const PaintingAppearance appearance(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0, 0, width(), 8);
  p.fillPath(rounded(r, 4), sharedControlsColor(Theme::line()));
  const QRectF fill(0, 0, fillWidth(width(), shown_), 8);
  QLinearGradient g(fill.topLeft(), fill.topRight());
  g.setColorAt(0, sharedControlsColor(Theme::dorv()));
  g.setColorAt(1, sharedControlsColor(Theme::dorvText()));
  p.fillPath(rounded(fill, 4), g);
}

// ---- Switches ----

MiniToggle::MiniToggle(bool on, QWidget* parent) : QWidget(parent), on_(on) {
  setFixedSize(30, 18);
  setAccessibleName({});
}

void MiniToggle::setOn(bool on) {
  on_ = on;
  update();
}

void MiniToggle::paint(QPainter& p, QPointF at, bool on, Appearance appearance) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const Rgba track = (on ? Theme::dorv() : Theme::line()).resolve(appearance);
  p.fillPath(rounded(QRectF(at, QSizeF(30, 18)), 9),
             QColor::fromRgbF(float(track.red), float(track.green), float(track.blue)));
  // The knob keeps 2 clear at either end of the 30 wide track: it covers 2 to 16 when off and 14
  // to 28 when on.
  const QRectF knob(at.x() + (on ? 14 : 2), at.y() + 2, 14, 14);
  // The knob's shadow: black at 0.18, half a point down.
  QPainterPath shadow;
  shadow.addEllipse(knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
  p.fillPath(shadow, QColor(0, 0, 0, 46));
  const std::uint32_t word = on ? mix(Palette::current().second.dark, 0xFFFFFF, 0.35) : 0xFFFFFF;
  QPainterPath k;
  k.addEllipse(knob);
  p.fillPath(k, QColor::fromRgb(static_cast<QRgb>(word)));
  p.restore();
}

void MiniToggle::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const PaintingAppearance appearance(this);
  paint(p, QPointF(0, 0), on_, painting);
}

BandSwitch::BandSwitch(const QString& title, std::string icon, Binding isOn, bool enabled, const QString& help,
                       QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), isOn_(std::move(isOn)) {
  installSharedControlsAccessibility();
  setText(title);
  setToolTip(help);
  setAccessibleName(title);
  setEnabled(enabled);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The bound value is read at the moment of the click and not cached, so a change made elsewhere
  // is respected. With either function missing, the click changes nothing and just repaints.
  QObject::connect(this, &QAbstractButton::clicked, this, [this] {
    if (isOn_.set && isOn_.get) isOn_.set(!isOn_.get());
    update();
  });
}

void BandSwitch::setSwitchEnabled(bool enabled) {
  setEnabled(enabled);
  update();
}

// While disabled, the row shows off without asking the binding, whose value is left alone;
// enabling it again brings the real state back. A missing getter also reads as off.
bool BandSwitch::shownOn() const { return isEnabled() && isOn_.get && isOn_.get(); }

QString BandSwitch::valueText() const { return QString::fromStdString(core::T(core::LS(shownOn() ? "an" : "aus"))); }

QSize BandSwitch::sizeHint() const {
  const QFont title = controlFont(12.5, QFont::DemiBold);
  const double symbol = 11 * 1.2;
  // From left to right: margin, symbol of 13.2, gap, title, gap, switch, margin. A title 100 wide
  // gives 174.2, rounded up to 175.
  const double w = 11 + symbol + 7 + textWidth(title, text()) + 7 + 30 + 6;
  const double h = 5 + std::max({lineHeight(title), symbol, 18.0}) + 5;
  return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void BandSwitch::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const PaintingAppearance appearance(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The painter's opacity covers everything drawn after it, the switch picture included, so no
  // colour below needs its own dimming.
  p.setOpacity(isEnabled() ? 1.0 : 0.4);
  const QRectF r = rect();
  p.fillPath(rounded(r, r.height() / 2), sharedControlsColor(Theme::card()));
  border(p, r, r.height() / 2, sharedControlsColor(Theme::line()));
  const QColor ink = sharedControlsColor(Theme::ink());
  const double symbol = 11 * 1.2;
  double x = 11;
  drawSymbol(p, icon_, QRectF(x, r.center().y() - symbol / 2, symbol, symbol), ink, PaintedFontWeight::semibold);
  x += symbol + 7;
  const QFont title = controlFont(12.5, QFont::DemiBold);
  drawLine(p, title, text(), QPointF(x, r.center().y() - lineHeight(title) / 2), ink);
  x += textWidth(title, text()) + 7;
  MiniToggle::paint(p, QPointF(x, r.center().y() - 9), shownOn(), painting);
}

// ---- Key cap and glass ----

Keycap::Keycap(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Keycap::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

QSize Keycap::sizeHint() const {
  const QFont f = controlFont(10, QFont::Medium);
  // 8 is 4 on each side and 3 is 1.5 above and below, matching the point at which paintEvent()
  // starts the text.
  return {static_cast<int>(std::ceil(textWidth(f, text_) + 8)), static_cast<int>(std::ceil(lineHeight(f) + 3))};
}

void Keycap::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const PaintingAppearance appearance(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  p.fillPath(rounded(r, 4), sharedControlsColor(Theme::card()));
  border(p, r, 4, sharedControlsColor(Theme::line2()));
  drawLine(p, controlFont(10, QFont::Medium), text_, QPointF(4, 1.5), sharedControlsColor(Theme::muted()));
}

// A plain fill at alpha 209 of 255, about 0.82, with no blur of what lies behind. Every appearance
// but dark takes the light material, unknown included.
void paintTarnwickGlass(QPainter& p, const QRectF& rect, double cornerRadius, Appearance appearance) {
  const QColor material =
      appearance == Appearance::dark ? QColor(0x2A, 0x2A, 0x2E, 209) : QColor(0xF2, 0xF2, 0xF4, 209);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(rounded(rect, cornerRadius), material);
  p.restore();
}

}  // namespace quindle::app
