// The line under an area's list that says how what was just done went: a done action with a check mark
// in the success colour, a failed one with a warning triangle in the warning colour, the text 12 pt medium
// in the same colour, on as many lines as it needs. Main thread only.
#pragma once

#include <QWidget>

namespace quindle::app {

class ClampedLabel;

class NoticeLine final : public QWidget {
 public:
  enum class Outcome { done, failed };

  explicit NoticeLine(QWidget* parent = nullptr);
  void setText(const QString& text, Outcome outcome = Outcome::done);
  [[nodiscard]] QString text() const;
  [[nodiscard]] Outcome outcome() const { return outcome_; }
  // The symbol drawn before the text: "checkmark.circle.fill" or "exclamationmark.triangle.fill".
  [[nodiscard]] const char* symbol() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ClampedLabel* label_;
  Outcome outcome_ = Outcome::done;
};

}  // namespace quindle::app
