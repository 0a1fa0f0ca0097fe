// A scrolling column of cards, 8 apart, of which only those in view and a margin around it exist as
// widgets: a list of a thousand rows lays out and paints a screenful. The heights of rows not made come
// from a guess; a row made is measured and its height kept, and the view holds still on the row at its top
// while guesses above it are put right (or on the end, when it is at the end). Rows far out of view are
// released, except the one holding the keyboard focus; Tab and Backtab walk the rows in list order, making
// and scrolling to the next one, and Up and Down go to the row above or below. Main thread only.
#pragma once

#include <QScrollArea>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quindle::app {

class VirtualRowList final : public QScrollArea {
 public:
  struct Rows {
    // Row `index`, made now as a child of `parent`.
    std::function<QWidget*(std::size_t index, QWidget* parent)> make;
    // Row `index`'s height at `width` without making it.
    std::function<int(std::size_t index, int width)> guess;
    // A made row's height at `width`.
    std::function<int(QWidget* row, int width)> measure;
  };
  static constexpr int kSpacing = 8;

  explicit VirtualRowList(Rows rows, QWidget* parent = nullptr);

  // The list anew with `count` rows. A made row that `keep` gives a new index stays there with its height;
  // the others are released. The view keeps its offset from the top.
  void reset(std::size_t count, const std::function<std::optional<std::size_t>(QWidget* row)>& keep);
  // Replaces row `index`, if it is made, by a new one (its look changed); later, not now, for the old one:
  // its button may be what asked for this.
  void remake(std::size_t index);

  [[nodiscard]] std::size_t count() const { return heights_.size(); }
  // Row `index` when it is made, else null.
  [[nodiscard]] QWidget* rowAt(std::size_t index) const;
  [[nodiscard]] const std::map<std::size_t, QWidget*>& made() const { return made_; }
  // Every row made since the list was, for measuring.
  [[nodiscard]] std::size_t madeSoFar() const { return madeSoFar_; }
  // Where row `index` begins in the column and how high it is taken to be.
  [[nodiscard]] int topOf(std::size_t index) const { return tops_.at(index); }
  [[nodiscard]] int heightOf(std::size_t index) const { return heights_.at(index); }
  // The whole column's height.
  [[nodiscard]] int columnHeight() const;
  // Scrolls as little as shows row `index` whole (its top when it is higher than the view), making it.
  void scrollToRow(std::size_t index);
  // Gives the focus to the first control of the row above (`up`) or below the one holding `focus`, made
  // and scrolled to as needed; at the first or the last row the focus stays. False when `focus` lies in no
  // row.
  bool focusRowBeside(const QWidget* focus, bool up);

 protected:
  bool viewportEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void place();
  void placeOnce();
  void makeRow(std::size_t index);
  void release(std::size_t index);
  void restack();
  // Every height guessed at `width` (0: the list is not shown) but those of the made rows, measured.
  void regauge(int width);
  [[nodiscard]] std::size_t indexAt(int y) const;
  [[nodiscard]] int rowWidth() const;
  [[nodiscard]] int viewHeight() const;
  [[nodiscard]] std::optional<std::size_t> rowHolding(const QWidget* widget) const;
  // Gives the focus to the first (or last) widget of row `index` that takes it by Tab; false when none does.
  bool focusRow(std::size_t index, bool first);

  Rows rows_;
  QWidget* column_ = nullptr;
  std::vector<int> heights_;
  std::vector<int> tops_{0};  // one more than rows: where each row begins, then the end plus one spacing
  std::map<std::size_t, QWidget*> made_;
  std::size_t madeSoFar_ = 0;
  int width_ = -1;  // the width the heights are for
  bool placing_ = false;
  bool again_ = false;
};

}  // namespace quindle::app
