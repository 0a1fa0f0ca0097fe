// A text of at most N lines (or any number), wrapped at word boundaries to the width it is given, the
// last shown line ending in "…" when more text follows. Every "at most N lines" text in the windows is one
// of these, laid out with QTextLayout. Only as much of a long text is laid out as the shown lines can
// hold, so a megabyte-long text costs what a screenful does. Line breaks in the text break lines; other
// control characters show as the replacement character, as bytes that are not UTF-8 already do.
// Main thread only.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <utility>

#include "app/theme/Color.h"

namespace quindle::app {

// The lines a text takes at a width: each line's shown text, whether text was left out, and the height.
struct ClampedText {
  QStringList lines;
  bool clamped = false;  // the text goes on past the last shown line
  double height = 0;     // lines × the font's line spacing
};

// The text as shown: controls other than line breaks and tabs replaced, "\r\n" and "\r" taken as "\n".
[[nodiscard]] QString shownText(const QString& text);

// Lays `text` out `width` wide in `font`; `maxLines` 0 means no limit.
[[nodiscard]] ClampedText clampText(const QString& text, const QFont& font, double width, int maxLines);

class ClampedLabel final : public QWidget {
 public:
  ClampedLabel(const QString& text, const QFont& font, DynamicColor color, int maxLines, QWidget* parent = nullptr);

  void setText(const QString& text);
  void setMaxLines(int maxLines);  // 0: no limit
  void setColor(DynamicColor color);
  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] int maxLines() const { return maxLines_; }
  // The lines shown at the current width.
  [[nodiscard]] const ClampedText& laidOut() const;

  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void changed();

  QString text_;
  QFont font_;
  DynamicColor color_;
  int maxLines_;
  mutable ClampedText laid_;
  mutable int laidWidth_ = -1;
  mutable std::array<std::pair<int, int>, 4> heights_{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};  // width, height
  mutable std::size_t nextHeight_ = 0;
};

}  // namespace quindle::app
