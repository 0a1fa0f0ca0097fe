// The bubble of one tour step: a popup window 320 wide with an arrow on its top edge, placed so that the
// arrow points at the bottom of its header element. From top to bottom: the counter ("Einführung · 3 von
// 11"), the step's title and text, and the buttons "Überspringen" (not on the last step), "Zurück" (not on
// the first) and "Weiter" ("Fertig" on the last), which Return presses, in the bubble or in the window it
// belongs to. A click into the application beside it closes it; `onClosed` then tells whoever shows it.
//
// It is a tool window of its parent that never takes the focus, not a popup: a popup holds the keyboard
// and the pointer of the whole display while it is open, and the keys the application listens to on the
// whole desktop (the dictation's hot keys, Esc during a recording) would reach the bubble instead. On
// XWayland it is left unmanaged, as the field is: a Wayland compositor gives every window it manages the
// focus and places a floating one where it likes (sway at the screen's centre), while an unmanaged utility
// window stays where it is put and never gets the focus. Either way it follows its window when that moves
// or changes size; unmanaged, it also goes while another application is in front of that window and comes
// back with it. Where a compositor draws translucent windows (XWayland always) its corners are
// transparent; without one the window takes its outline as its shape. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace quindle::app {

class Tour;
class ThemedLabel;

class TourBubble final : public QWidget {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kArrowHeight = 10;
  static constexpr int kArrowHalfWidth = 11;

  TourBubble(Tour& tour, int index, QWidget* parent = nullptr);

  [[nodiscard]] int index() const { return index_; }
  // Moves the bubble below the anchor, its arrow's tip at the middle of the anchor's bottom edge, and keeps
  // it there while the anchor's window moves or changes size.
  void placeUnder(const QWidget& anchor);
  // The arrow's tip, in the bubble's own coordinates.
  [[nodiscard]] QPoint arrowTip() const { return {arrowX_, 0}; }

  [[nodiscard]] QString counterText() const;
  [[nodiscard]] QString titleText() const;
  [[nodiscard]] QAbstractButton* skipButton() const { return skip_; }
  [[nodiscard]] QAbstractButton* backButton() const { return back_; }
  [[nodiscard]] QAbstractButton* nextButton() const { return next_; }

  std::function<void()> onClosed;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // While shown: clicks beside it and Return in its parent's window, seen on their way through the application.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  [[nodiscard]] QPainterPath outline() const;
  void reshape();

  Tour& tour_;
  int index_;
  int arrowX_ = kWidth / 2;
  bool unmanaged_ = false;
  bool translucent_ = false;
  bool tucked_ = false;  // hidden while its window is not the active one, not closed
  QPointer<const QWidget> anchor_;
  ThemedLabel* counter_ = nullptr;
  ThemedLabel* title_ = nullptr;
  QAbstractButton* skip_ = nullptr;
  QAbstractButton* back_ = nullptr;
  QAbstractButton* next_ = nullptr;
};

}  // namespace quindle::app
