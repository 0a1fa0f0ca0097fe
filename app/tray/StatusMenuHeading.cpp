/*
 * Draws a single heading line in a font chosen once from its style. sizeHint() measures with the
 * same font and indent that paintEvent() draws with, so a change to one must be matched in the
 * other.
 */
#include "app/tray/StatusMenuHeading.h"

#include <QFontMetrics>
#include <QPainter>

#include "app/theme/DesktopFonts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"

namespace quindle::app {

namespace {

constexpr int kRightPadding = 12;
constexpr int kVerticalPadding = 6;

QFont headingFont(StatusMenuEntry::Style style) {
  if (style == StatusMenuEntry::Style::caption) {
    QFont font = desktopFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    return font;
  }
  return desktopFont(18, QFont::DemiBold, FontFamily::serif);
}

}  // namespace

StatusMenuHeading::StatusMenuHeading(const QString& text, StatusMenuEntry::Style style, int indent, QWidget* parent)
    : QWidget(parent), text_(text), style_(style), font_(headingFont(style)), indent_(indent) {
  // Mouse events pass through to the menu underneath, and the heading never takes the keyboard
  // focus from it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

QSize StatusMenuHeading::sizeHint() const {
  const QFontMetrics metrics(font_);
  // A font 20 px high gives a line of 20 + 2 * 6 = 32 px.
  return {indent_ + metrics.horizontalAdvance(text_) + kRightPadding, metrics.height() + 2 * kVerticalPadding};
}

void StatusMenuHeading::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The menu disables the entry that holds this line; the line is read all the same, so it keeps the
  // appearance's own text colours rather than the palette's disabled one.
  const Appearance appearance = controlAppearance(this);
  const DynamicColor color = style_ == StatusMenuEntry::Style::caption ? Theme::muted() : Theme::ink();
  const Rgba c = color.resolve(appearance);
  painter.setPen(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
  painter.setFont(font_);
  // Gives up only 6 of the 12 px reserved on the right, so the text has 6 px more than its
  // measured width.
  painter.drawText(rect().adjusted(indent_, 0, -kRightPadding / 2, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

}  // namespace quindle::app
