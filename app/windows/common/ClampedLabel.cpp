#include "app/windows/common/ClampedLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/SharedControls.h"

namespace quindle::app {
namespace {

const QString kEllipsis = QStringLiteral("…");

// The end of the part of `text` that `maxLines` lines `width` wide can show: no glyph of a text font is
// narrower than a pixel, so a line never holds more characters than its width in pixels (with a floor for
// very narrow widths); the cut lies past the last line, so the clamp still sees that more follows.
qsizetype layoutEnd(const QString& text, double width, int maxLines) {
  if (maxLines <= 0) return text.size();
  const qsizetype perLine = std::max<qsizetype>(256, static_cast<qsizetype>(std::ceil(width)) + 1);
  qsizetype end = 0;
  for (int line = 0; line < maxLines && end < text.size(); ++line) {
    const qsizetype newline = text.indexOf(u'\n', end);
    const qsizetype lineEnd = newline < 0 ? text.size() : newline + 1;
    end = std::min(lineEnd, end + perLine);
  }
  return std::min(text.size(), end + perLine);
}

QString withEllipsis(const QString& rest, const QFontMetricsF& metrics, double width) {
  const QString whole = rest + kEllipsis;
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  QString cut = metrics.elidedText(rest, Qt::ElideRight, std::max(0.0, width - metrics.horizontalAdvance(kEllipsis)));
  if (!cut.endsWith(kEllipsis)) cut += kEllipsis;
  return cut;
}

}  // namespace

QString shownText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r') {
      out += u'\n';
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (c == u'\n' || c == u'\t') {
      out += c;
    } else if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0)) {
      out += QChar(QChar::ReplacementCharacter);
    } else {
      out += c;
    }
  }
  return out;
}

ClampedText clampText(const QString& text, const QFont& font, double width, int maxLines) {
  width = std::max(1.0, width);
  const QFontMetricsF metrics(font);
  const qsizetype cut = layoutEnd(text, width, maxLines);
  const QString all = shownText(text.left(cut));
  const qsizetype end = all.size();
  ClampedText out;
  out.clamped = cut < text.size();
  qsizetype start = 0;
  while (true) {
    const qsizetype newline = all.indexOf(u'\n', start);
    const qsizetype paragraphEnd = newline < 0 || newline >= end ? end : newline;
    const QString paragraph = all.mid(start, paragraphEnd - start);
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool full = false;
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      if (maxLines > 0 && out.lines.size() == maxLines) {
        full = true;
        break;
      }
      out.lines << paragraph.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    const bool moreParagraphs = newline >= 0 && newline < end;
    if (full || (moreParagraphs && maxLines > 0 && out.lines.size() == maxLines)) {
      out.clamped = true;
      break;
    }
    if (!moreParagraphs) break;
    start = newline + 1;
  }
  if (out.lines.isEmpty()) out.lines << QString();
  for (QString& line : out.lines) {
    while (line.endsWith(u' ') || line.endsWith(u'\t')) line.chop(1);
  }
  if (out.clamped) out.lines.back() = withEllipsis(out.lines.back(), metrics, width);
  out.height = static_cast<double>(out.lines.size()) * metrics.lineSpacing();
  return out;
}

ClampedLabel::ClampedLabel(const QString& text, const QFont& font, DynamicColor color, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), font_(font), color_(std::move(color)), maxLines_(maxLines) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ClampedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  changed();
}

void ClampedLabel::setMaxLines(int maxLines) {
  if (maxLines == maxLines_) return;
  maxLines_ = maxLines;
  changed();
}

void ClampedLabel::setColor(DynamicColor color) {
  color_ = std::move(color);
  update();
}

void ClampedLabel::changed() {
  laidWidth_ = -1;
  heights_.fill({-1, 0});
  updateGeometry();
  update();
}

const ClampedText& ClampedLabel::laidOut() const {
  if (laidWidth_ != width()) {
    laid_ = clampText(text_, font_, width(), maxLines_);
    laidWidth_ = width();
  }
  return laid_;
}

// Layouts ask again and again, for every label of a list whenever a row is added, and at more than one
// width (a scroll area asks at its smallest width and at the one it gives): laying the text out each time
// made a list's cost grow with its length. The heights of the last few widths asked are kept.
int ClampedLabel::heightForWidth(int width) const {
  if (width == laidWidth_) return static_cast<int>(std::ceil(laid_.height));
  for (const auto& [w, h] : heights_) {
    if (w == width) return h;
  }
  const int height = static_cast<int>(std::ceil(clampText(text_, font_, width, maxLines_).height));
  heights_[nextHeight_] = {width, height};
  nextHeight_ = (nextHeight_ + 1) % heights_.size();
  return height;
}

QSize ClampedLabel::sizeHint() const {
  const QFontMetricsF metrics(font_);
  const int lines = maxLines_ > 0 ? std::min(maxLines_, 2) : 1;
  return {200, static_cast<int>(std::ceil(lines * metrics.lineSpacing()))};
}

QSize ClampedLabel::minimumSizeHint() const {
  return {0, static_cast<int>(std::ceil(QFontMetricsF(font_).lineSpacing()))};
}

void ClampedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font_);
  const Rgba c = color_.resolve(controlAppearance(this));
  p.setPen(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
  const QFontMetricsF metrics(font_);
  double y = metrics.ascent();
  for (const QString& line : laidOut().lines) {
    p.drawText(QPointF(0, y), line);
    y += metrics.lineSpacing();
  }
}

}  // namespace quindle::app
