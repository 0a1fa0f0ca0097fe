// A horizontal row of the field laid out as the field's stacks lay out theirs: fixed items at their widths,
// at most one flexible text that takes what it needs of the room left, and spacers that push the items after
// them to the far end. Items are spaced evenly. Internal to the floating field.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace quindle::app::fieldparts {

class RowLayout {
 public:
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

  RowLayout(double x, double width, double spacing) : x_(x), width_(width), spacing_(spacing) {}

  std::size_t fixed(double width) { return add({Kind::fixed, width}); }
  // A text that wants `ideal` and gets at most the room left once every other item and spacer minimum is in.
  std::size_t flexible(double ideal) { return add({Kind::flexible, ideal}); }
  std::size_t spacer(double minimum) { return add({Kind::spacer, minimum}); }

  void solve();

  [[nodiscard]] double x(std::size_t i) const { return items_[i].x; }
  [[nodiscard]] double width(std::size_t i) const { return items_[i].width; }

 private:
  enum class Kind { fixed, flexible, spacer };
  struct Item {
    Kind kind;
    double width;
    double x = 0;
  };
  std::size_t add(Item item) {
    items_.push_back(item);
    return items_.size() - 1;
  }

  double x_;
  double width_;
  double spacing_;
  std::vector<Item> items_;
};

inline void RowLayout::solve() {
  if (items_.empty()) return;
  double taken = spacing_ * static_cast<double>(items_.size() - 1);
  std::size_t spacers = 0;
  for (const Item& i : items_) {
    if (i.kind != Kind::flexible) taken += i.width;
    if (i.kind == Kind::spacer) ++spacers;
  }
  double left = width_ - taken;
  for (Item& i : items_) {
    if (i.kind != Kind::flexible) continue;
    i.width = left > 0 ? (i.width < left ? i.width : left) : 0;
    left -= i.width;
  }
  if (spacers > 0 && left > 0) {
    for (Item& i : items_) {
      if (i.kind == Kind::spacer) i.width += left / static_cast<double>(spacers);
    }
  }
  double at = x_;
  for (Item& i : items_) {
    i.x = at;
    at += i.width + spacing_;
  }
}

}  // namespace quindle::app::fieldparts
