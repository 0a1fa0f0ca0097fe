// One of the two lines at the top of the tray's menu (the small spaced capitals, the large status line),
// drawn by itself instead of as a disabled menu entry: a style draws a disabled entry in its faint
// disabled colour, which no one can read. It paints in the ink or muted colour of the appearance its menu
// holds, so it follows the desktop's scheme with the menu. Main thread only.
#pragma once

#include <QWidget>

#include "app/tray/StatusMenu.h"

namespace quindle::app {

class StatusMenuHeading final : public QWidget {
 public:
  // `indent`: where the menu's entries begin their texts, so that the heading lines up with them.
  StatusMenuHeading(const QString& text, StatusMenuEntry::Style style, int indent, QWidget* parent = nullptr);

  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] const QFont& textFont() const { return font_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  StatusMenuEntry::Style style_;
  QFont font_;
  int indent_;
};

}  // namespace quindle::app
