// The line that says how what was just done in an area went: a done action with a check mark in the success
// colour, a failed one with a warning triangle in the warning colour, the text 12 pt medium in the same
// colour, on as many lines as it needs. Each notice is logged, and once laid out it is brought into view in
// every scroll area it lies in, whatever the window's height and scroll. Main thread only.
#pragma once

#include <QWidget>

namespace quindle::app {

class ClampedLabel;

class NoticeLine final : public QWidget {
 public:
  enum class Outcome { done, failed };

  explicit NoticeLine(QWidget* parent = nullptr);
  // A new notice (an empty text says nothing, logs nothing and brings nothing into view).
  void setText(const QString& text, Outcome outcome = Outcome::done);
  [[nodiscard]] QString text() const;
  [[nodiscard]] Outcome outcome() const { return outcome_; }
  // The symbol drawn before the text: "emblem-ok" or "dialog-warning".
  [[nodiscard]] const char* symbol() const;
  // Whether the whole line lies inside the visible part of every scroll area it is in.
  [[nodiscard]] bool inView() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Scrolls every scroll area the line lies in so that it shows whole; done again as the layout settles
  // (the line moves, an area's range grows) until it shows.
  void reveal();
  void rangeChanged(int min, int max);

  ClampedLabel* label_;
  Outcome outcome_ = Outcome::done;
  bool revealing_ = false;
};

}  // namespace quindle::app
