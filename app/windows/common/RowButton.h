// The small button of a list row's action line: a symbol and a title on one line in the tint, shrinking to
// 85 % before it is shortened, on a paper-coloured rounded rectangle with a hairline border; it takes the
// width it is given, and the whole rectangle takes clicks. Main thread only.
#pragma once

#include <QAbstractButton>

#include <string>

#include "app/theme/Color.h"

namespace quindle::app {

class RowButton final : public QAbstractButton {
 public:
  RowButton(const QString& title, std::string icon, DynamicColor tint, QWidget* parent = nullptr);
  [[nodiscard]] const std::string& icon() const { return icon_; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string icon_;
  DynamicColor tint_;
};

}  // namespace quindle::app
