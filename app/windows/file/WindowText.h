// A text of the file area painted in a theme colour that is resolved at every paint, so a palette or
// appearance change shows without rebuilding the panel: wrapped to as many lines as the width it is given
// needs, aligned left, centred or right. Texts of at most N lines are ClampedLabels. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include "app/theme/Color.h"
#include "app/theme/PaintedFont.h"

namespace quindle::app {

// The window's fonts: the desktop's, or its serif for the serif design, at the size in pixels, each weight
// as the family has it (DesktopFonts.h).
[[nodiscard]] QFont windowFont(const PaintedFont& font);
// A theme colour as the painter takes it, resolved now in the appearance of the widget's window (a picture
// or a window held dark is drawn dark whatever the desktop says).
[[nodiscard]] QColor themeColor(const QWidget* widget, const DynamicColor& color, double opacity = 1);

class WindowText final : public QWidget {
 public:
  WindowText(const QString& text, PaintedFont font, DynamicColor color, QWidget* parent = nullptr,
             Qt::Alignment alignment = Qt::AlignLeft);

  void setText(const QString& text);
  void setColor(DynamicColor color);
  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] const QFont& textFont() const { return font_; }
  // The lines drawn at this width.
  [[nodiscard]] QStringList shownLines(int width) const;

  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont font_;
  DynamicColor color_;
  Qt::Alignment alignment_;
};

}  // namespace quindle::app
