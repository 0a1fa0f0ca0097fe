/*
 * Wraps and paints text by hand, with one function, shownLines(), deciding the line breaks. Both
 * heightForWidth() and paintEvent() rely on it, so the height reported to the layout fits the
 * lines that are painted. Colours are resolved while painting, and the font is fixed at
 * construction.
 */
#include "app/windows/file/WindowText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "app/theme/DesktopFonts.h"
#include "app/theme/SharedControls.h"

namespace quindle::app {

QFont windowFont(const PaintedFont& font) {
  const int weight = font.weight == PaintedFontWeight::bold       ? QFont::Bold
                     : font.weight == PaintedFontWeight::semibold ? QFont::DemiBold
                     : font.weight == PaintedFontWeight::medium   ? QFont::Medium
                                                                  : QFont::Normal;
  return desktopFont(font.size, weight, font.design == PaintedFontDesign::serif ? FontFamily::serif : FontFamily::sans);
}

QColor themeColor(const QWidget* widget, const DynamicColor& color, double opacity) {
  const Rgba c = color.resolve(controlAppearance(widget));
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha * opacity));
}

WindowText::WindowText(const QString& text, PaintedFont font, DynamicColor color, QWidget* parent,
                       Qt::Alignment alignment)
    : QWidget(parent), text_(text), font_(windowFont(font)), color_(std::move(color)), alignment_(alignment) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text);
}

void WindowText::setText(const QString& text) {
  // Setting the same text again costs neither a new layout nor a repaint.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  // Other text may need another number of lines, so the layout has to ask for the size again. A
  // new colour needs only the repaint.
  updateGeometry();
  update();
}

void WindowText::setColor(DynamicColor color) {
  color_ = std::move(color);
  update();
}

QStringList WindowText::shownLines(int width) const {
  QStringList lines;
  if (text_.isEmpty()) return lines;
  // A widget not yet laid out can have width 0; the line breaker still gets a positive width.
  const double room = std::max(1, width);
  QTextLayout layout(text_, font_);
  QTextOption option;
  // Breaks between words where it can, and inside a word that is wider than the line, such as a
  // long file name.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the line's start and length are read, since it decides how much
    // text the line takes.
    line.setLineWidth(room);
    lines.push_back(text_.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

int WindowText::heightForWidth(int width) const {
  // An empty text has no lines but still takes the height of one, so a row doesn't jump when its
  // text arrives.
  const auto count = std::max<qsizetype>(1, shownLines(width).size());
  return static_cast<int>(std::ceil(QFontMetricsF(font_).lineSpacing() * static_cast<double>(count)));
}

QSize WindowText::sizeHint() const {
  // A short text asks for its own width, a long one for a comfortable column; the layout narrows it.
  const int natural = static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(text_))) + 1;
  const int width = std::min(natural, 520);
  return {width, heightForWidth(width)};
}

// The layout asks heightForWidth() for the height at the width it gives; the minimum is one line.
QSize WindowText::minimumSizeHint() const {
  return {0, static_cast<int>(std::ceil(QFontMetricsF(font_).lineSpacing()))};
}

void WindowText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font_);
  p.setPen(themeColor(this, color_));
  const QFontMetricsF m(font_);
  double y = 0;
  for (const QString& line : shownLines(width())) {
    const double w = m.horizontalAdvance(line);
    // In a width of 200, a line of 80 starts at 0, 60 or 120 for left, centred or right.
    double x = 0;
    if (alignment_ & Qt::AlignHCenter) x = (width() - w) / 2;
    if (alignment_ & Qt::AlignRight) x = width() - w;
    // drawText() takes the baseline, hence the ascent is added to the top of the line.
    p.drawText(QPointF(x, y + m.ascent()), line);
    y += m.lineSpacing();
  }
}

}  // namespace quindle::app
