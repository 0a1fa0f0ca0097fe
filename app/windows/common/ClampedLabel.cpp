#include "app/windows/common/ClampedLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/SharedControls.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

const QString kClampEllipsis = QStringLiteral("…");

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
  const QString whole = rest + kClampEllipsis;
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  QString cut =
      metrics.elidedText(rest, Qt::ElideRight, std::max(0.0, width - metrics.horizontalAdvance(kClampEllipsis)));
  if (!cut.endsWith(kClampEllipsis)) cut += kClampEllipsis;
  return cut;
}

// One shown line laid out alone, as it is painted, to find where its characters stand.
struct LineLayout {
  LineLayout(const QString& text, const QFont& font) : layout(text, font) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    line = layout.createLine();
    line.setLineWidth(std::max(1.0, QFontMetricsF(font).horizontalAdvance(text)) + 1);
    layout.endLayout();
  }
  QTextLayout layout;
  QTextLine line;
};

}  // namespace

qsizetype ClampedText::shownLength(qsizetype index) const {
  const qsizetype length = lines.at(index).size();
  return clamped && index == lines.size() - 1 ? std::max<qsizetype>(0, length - 1) : length;
}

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
      out.starts << start + line.textStart();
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
  if (out.lines.isEmpty()) {
    out.lines << QString();
    out.starts << 0;
  }
  for (QString& line : out.lines) {
    while (line.endsWith(u' ') || line.endsWith(u'\t')) line.chop(1);
  }
  if (out.clamped) out.lines.back() = withEllipsis(out.lines.back(), metrics, width);
  out.height = static_cast<double>(out.lines.size()) * metrics.lineSpacing();
  out.shown = all;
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
  anchor_ = cursor_ = 0;
  dragging_ = false;
  marksWidth_ = -1;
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
  const ClampedText& laid = laidOut();
  double y = metrics.ascent();
  for (const QString& line : laid.lines) {
    p.drawText(QPointF(0, y), line);
    y += metrics.lineSpacing();
  }
  if (anchor_ == cursor_) return;
  // The selected part painted over in the selection's colours, clipped to it, so glyphs cut by its edge
  // show each half in its own colour.
  p.setPen(palette().color(QPalette::HighlightedText));
  for (const auto& [index, mark] : marks()) {
    p.save();
    p.setClipRect(mark);
    p.fillRect(mark, palette().color(QPalette::Highlight));
    p.drawText(QPointF(0, metrics.ascent() + index * metrics.lineSpacing()), laid.lines.at(index));
    p.restore();
  }
}

void ClampedLabel::setSelectable(bool selectable) {
  selectable_ = selectable;
  setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
  if (selectable)
    setCursor(Qt::IBeamCursor);
  else
    unsetCursor();
  clearSelection();
}

std::pair<qsizetype, qsizetype> ClampedLabel::selection() const {
  return {std::min(anchor_, cursor_), std::max(anchor_, cursor_)};
}

QString ClampedLabel::selectedText() const {
  const ClampedText& laid = laidOut();
  const qsizetype last = laid.lines.size() - 1;
  const qsizetype end = laid.starts.at(last) + laid.shownLength(last);
  const auto [from, to] = selection();
  return from < std::min(to, end) ? laid.shown.mid(from, std::min(to, end) - from) : QString();
}

void ClampedLabel::select(qsizetype from, qsizetype to) {
  const qsizetype size = laidOut().shown.size();
  anchor_ = std::clamp<qsizetype>(from, 0, size);
  cursor_ = std::clamp<qsizetype>(to, 0, size);
  selectionChanged();
}

void ClampedLabel::clearSelection() {
  if (anchor_ == cursor_) return;
  anchor_ = cursor_;
  selectionChanged();
}

void ClampedLabel::selectionChanged() {
  marksWidth_ = -1;
  update();
}

qsizetype ClampedLabel::positionAt(QPointF point, bool onCharacter) const {
  const ClampedText& laid = laidOut();
  const double spacing = QFontMetricsF(font_).lineSpacing();
  const qsizetype last = laid.lines.size() - 1;
  // Above the text is its start and below it its end, as a drag past either edge expects.
  if (point.y() < 0) return 0;
  if (point.y() >= static_cast<double>(laid.lines.size()) * spacing)
    return laid.starts.at(last) + laid.shownLength(last);
  const auto index = static_cast<qsizetype>(point.y() / spacing);
  const qsizetype length = laid.shownLength(index);
  // Walked character by character rather than asked of QTextLine::xToCursor, which answers the line's
  // end for points over a character drawn from a fallback font (an emoji).
  const LineLayout line(laid.lines.at(index), font_);
  qsizetype at = 0;
  double left = line.line.cursorToX(0);
  while (at < length) {
    const qsizetype next = std::min<qsizetype>(length, line.layout.nextCursorPosition(static_cast<int>(at)));
    const double right = line.line.cursorToX(static_cast<int>(next));
    if (point.x() < right) {
      if (!onCharacter && point.x() >= (left + right) / 2) at = next;
      return laid.starts.at(index) + at;
    }
    if (next >= length) break;
    at = next;
    left = right;
  }
  // Past the line's end: its end, or its last character when a character is asked for.
  if (!onCharacter) at = length;
  return laid.starts.at(index) + std::clamp<qsizetype>(at, 0, length);
}

const QList<std::pair<int, QRectF>>& ClampedLabel::marks() const {
  if (marksWidth_ == width()) return marks_;
  marks_.clear();
  marksWidth_ = width();
  const ClampedText& laid = laidOut();
  const double spacing = QFontMetricsF(font_).lineSpacing();
  const auto [from, to] = selection();
  for (qsizetype i = 0; i < laid.lines.size(); ++i) {
    const qsizetype start = laid.starts.at(i);
    const qsizetype a = std::max(from, start) - start;
    const qsizetype b = std::min(to, start + laid.shownLength(i)) - start;
    if (a >= b) continue;
    const LineLayout line(laid.lines.at(i), font_);
    const double left = line.line.cursorToX(static_cast<int>(a));
    const double right = line.line.cursorToX(static_cast<int>(b));
    marks_.append({static_cast<int>(i), QRectF(left, static_cast<double>(i) * spacing, right - left, spacing)});
  }
  return marks_;
}

void ClampedLabel::offerAsPrimary() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString text = selectedText();
  if (!text.isEmpty() && clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
}

void ClampedLabel::copy() const {
  const QString text = selectedText();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void ClampedLabel::mousePressEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const qsizetype at = positionAt(event->position());
  if ((event->modifiers() & Qt::ShiftModifier) == 0) anchor_ = at;
  cursor_ = at;
  dragging_ = true;
  selectionChanged();
}

void ClampedLabel::mouseMoveEvent(QMouseEvent* event) {
  if (!selectable_ || !dragging_) return QWidget::mouseMoveEvent(event);
  const qsizetype at = positionAt(event->position());
  if (at == cursor_) return;
  cursor_ = at;
  selectionChanged();
}

void ClampedLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  offerAsPrimary();
}

void ClampedLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  const QString& shown = laidOut().shown;
  const qsizetype at = positionAt(event->position(), true);
  dragging_ = false;
  if (shown.isEmpty()) return;
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, shown);
  words.setPosition(at);
  const qsizetype from = words.isAtBoundary() ? at : words.toPreviousBoundary();
  words.setPosition(at);
  const qsizetype to = words.toNextBoundary();
  select(std::max<qsizetype>(0, from), to < 0 ? shown.size() : to);
  offerAsPrimary();
}

void ClampedLabel::keyPressEvent(QKeyEvent* event) {
  if (selectable_ && event->matches(QKeySequence::Copy) && anchor_ != cursor_) {
    copy();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ClampedLabel::focusOutEvent(QFocusEvent* event) {
  // Its own menu and another window taking the focus leave the selection; a click elsewhere clears it.
  if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) clearSelection();
  QWidget::focusOutEvent(event);
}

void ClampedLabel::contextMenuEvent(QContextMenuEvent* event) {
  if (!selectable_) return QWidget::contextMenuEvent(event);
  // Not run in a loop of its own: the row may be made anew while the menu is open (its copy mark
  // ends), and a menu on the stack would then go with the label under it. The menu goes with it instead.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copyAction = menu->addAction(qstr(core::T(core::LS("Kopieren"))));
  copyAction->setEnabled(!selectedText().isEmpty());
  QObject::connect(copyAction, &QAction::triggered, this, [this] { copy(); });
  menu->popup(event->globalPos());
}

}  // namespace quindle::app
