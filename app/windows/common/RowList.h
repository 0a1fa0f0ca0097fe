// The scrolling column of cards under a list area's header (history, pages): rows are made by the area as
// they come near the view. The list asks for more whenever the view comes within a screenful of the end of
// what is made, so a scroll at reading speed never finds the end and no frame has to make many rows at
// once. Main thread only.
#pragma once

#include <QScrollArea>

#include <functional>

class QVBoxLayout;

namespace quindle::app {

class RowList final : public QScrollArea {
 public:
  // `nearEnd` is asked for more rows; it may add none.
  explicit RowList(std::function<void()> nearEnd, QWidget* parent = nullptr);

  // The widget the rows belong to.
  [[nodiscard]] QWidget* holder() const { return widget(); }
  // Puts `row` (a child of holder()) at `index` among the rows.
  void insert(int index, QWidget* row);
  // Takes every row out of the column, deleting none.
  void takeAll();
  // Takes `row` out and deletes it once control is back in the loop: the row whose button was clicked may
  // be what asked for this.
  void drop(QWidget* row);
  // Whether the view is within a screenful of the end of the rows made.
  [[nodiscard]] bool nearEnd() const;

 private:
  QVBoxLayout* rows_;
};

}  // namespace quindle::app
