// What the target picker's panel shows and how it answers the pointer, without a toolkit: the header
// with the question and the key hint, the columns side by side (the active one brighter), each with its
// title and its rows, a loading line or an empty note; a row with its icon, title, check mark, chevron and
// digit. A column of 13 rows or more scrolls inside its frame. Clicking a row activates it at once; resting
// the pointer on a closed branch row for 0.35 s opens it, on the scheduler's clock.
//
// The description is a list of elements for the floating field's painter (FieldPainter.h) in panel
// coordinates (points, origin at the bottom left), plus the places of the application icons, which the Qt
// view draws itself. Pointer positions come in top-down points from the panel's top left corner.
//
// Thread rules: the main thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/base/Scheduler.h"
#include "app/field/data/FieldDescription.h"
#include "app/field/data/FieldTextFit.h"
#include "app/picker/TargetList.h"

namespace quindle::app {

struct PickerIconSlot {
  Rect frame;  // bottom-left panel coordinates
  TargetIcon icon;
};

struct PickerDescription {
  FieldDescription field;
  std::vector<PickerIconSlot> icons;
};

class PickerView {
 public:
  static constexpr double kCornerRadius = 16;
  static constexpr double kPadding = 12;
  static constexpr double kHeaderHeight = 22;
  static constexpr double kSpacing = 8;
  static constexpr int kScrollFromRows = 13;
  static constexpr Scheduler::Duration kHoverDelay = std::chrono::milliseconds(350);

  PickerView(TargetList& model, Scheduler& scheduler, const FieldTextMeasurer& measurer);
  ~PickerView();
  PickerView(const PickerView&) = delete;
  PickerView& operator=(const PickerView&) = delete;

  // The panel's content for its current size (the model's size()).
  [[nodiscard]] PickerDescription describe() const;
  // The least panel width whose header shows `question` whole beside the key hint. The view gives the
  // model this measure for as long as it lives.
  [[nodiscard]] double headerWidth(std::string_view question) const;

  // The pointer moved to `at` inside the panel (top-down points); true when what is shown changed.
  bool pointerMoved(Point at);
  // The pointer left the panel.
  bool pointerLeft();
  // A click: the row under the pointer acts. False when none was hit.
  bool click(Point at);
  // The wheel turned over a column: `rows` down (negative: up). True when the column moved.
  bool scroll(Point at, int rows);

  // The rows of a column that can be seen at once, and the first of them.
  [[nodiscard]] std::size_t visibleRows(std::size_t column) const;
  [[nodiscard]] std::size_t firstRow(std::size_t column) const;
  [[nodiscard]] bool scrolls(std::size_t column) const;
  [[nodiscard]] std::optional<TargetList::ItemId> hovered() const { return hovered_; }
  [[nodiscard]] const TargetList& model() const { return model_; }
  [[nodiscard]] bool hoverPending() const { return hoverWork_ != 0; }

  // Called when the description must be painted again (hover, scrolling), with the part that changed in
  // top-down points; nothing: all of it.
  std::function<void(std::optional<Rect>)> onChange;

 private:
  struct RowHit {
    std::size_t column;
    TargetList::ItemId row;
  };
  [[nodiscard]] std::optional<RowHit> rowAt(Point at) const;
  [[nodiscard]] std::optional<std::size_t> columnAt(Point at) const;
  [[nodiscard]] double bodyHeight() const;
  [[nodiscard]] const TargetList::Row* findRow(std::size_t column, TargetList::ItemId id) const;
  // The box of a row in view (top-down points); nothing when the row is not shown.
  [[nodiscard]] std::optional<Rect> rowBox(TargetList::ItemId id) const;
  void changed(std::optional<TargetList::ItemId> before, std::optional<TargetList::ItemId> after);
  // The text fitted to its room, measured once: a frame fits the same few dozen titles as the frame before,
  // and shortening a long one measures it a dozen times.
  [[nodiscard]] const FieldFittedText& fitted(std::string_view text, const PaintedFont& font,
                                              const FieldTextFit& fit) const;
  void setHover(std::optional<RowHit> hit);
  // The key hint's width: the same for every question, measured once.
  [[nodiscard]] double hintWidth() const;

  TargetList& model_;
  Scheduler& scheduler_;
  const FieldTextMeasurer& measurer_;
  std::optional<TargetList::ItemId> hovered_;
  Scheduler::TaskId hoverWork_ = 0;
  // By column id, so that a replaced column starts at its top.
  std::map<TargetList::ItemId, std::size_t> firstRows_;
  // By everything a fit depends on; let go whole when it grows past a few openings' worth.
  mutable std::unordered_map<std::string, FieldFittedText> fits_;
  mutable std::optional<double> hintWidth_;
};

}  // namespace quindle::app
