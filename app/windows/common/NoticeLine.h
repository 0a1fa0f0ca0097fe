// The line under an area's list that confirms what was just done: a check-mark symbol and the text, 12 pt
// medium, in the success colour (failure texts of the models included), on as many lines as it needs.
// Main thread only.
#pragma once

#include <QWidget>

namespace quindle::app {

class ClampedLabel;

class NoticeLine final : public QWidget {
 public:
  explicit NoticeLine(QWidget* parent = nullptr);
  void setText(const QString& text);
  [[nodiscard]] QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ClampedLabel* label_;
};

}  // namespace quindle::app
