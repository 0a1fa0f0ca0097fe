// One entry of the history list as a card: its kind's symbol, date, label and status badge on the top
// line, its text folded to two lines unless expanded, and the line of actions the entry's state allows.
// A row shows one state; the area makes a new row when the state changes. Main thread only.
#pragma once

#include <QWidget>

#include <functional>

#include "app/model/History.h"

namespace quindle::app {

class ClampedLabel;

struct HistoryRowState {
  bool expanded = false;
  bool copied = false;      // "Kopiert" is shown
  bool converting = false;  // its kept recording is being converted
  friend bool operator==(const HistoryRowState&, const HistoryRowState&) = default;
};

struct HistoryRowActions {
  std::function<void()> convert, copy, toggle, exportOne, remove;
};

class HistoryRow final : public QWidget {
 public:
  HistoryRow(const History::Entry& entry, HistoryRowState state, HistoryRowActions actions, QWidget* parent = nullptr);

  [[nodiscard]] const History::Entry& entry() const { return entry_; }
  [[nodiscard]] const HistoryRowState& state() const { return state_; }
  [[nodiscard]] ClampedLabel* textLabel() const { return text_; }
  // The date as the row writes it: weekday, day, month name, hours and minutes in the interface language.
  [[nodiscard]] static QString dateText(History::Date date);

  // A row is as high as its content at the list's width, and says so without being asked per width: the
  // list asks every row each time a row is added, and a height for each width it tried made a long list's
  // every addition cost more than a frame.
  [[nodiscard]] bool hasHeightForWidth() const override { return false; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  History::Entry entry_;
  HistoryRowState state_;
  ClampedLabel* text_ = nullptr;
  mutable int hintWidth_ = -1;  // the width sizeHint last answered for
};

}  // namespace quindle::app
