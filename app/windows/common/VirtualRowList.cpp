#include "app/windows/common/VirtualRowList.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

#include "app/theme/AccessibleParts.h"
#include "app/windows/common/AreaScrollBar.h"
#include "app/windows/common/KeyboardAccess.h"

namespace quindle::app {
namespace {

// The height taken for every row while the list is not shown: its width is not known yet, and guessing a
// thousand rows for a width that is about to change costs more than the rows it would make.
constexpr int kUnshownHeight = 120;

// The widgets of `row` that Tab stops at, in the order they were made (which is the order they are shown).
// With `also`, that widget is among them wherever it stands.
QList<QWidget*> tabStops(const QWidget* row, const QWidget* also = nullptr) {
  QList<QWidget*> out;
  for (QWidget* w : row->findChildren<QWidget*>()) {
    if (w == also || ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled() && w->isVisibleTo(row))) out << w;
  }
  return out;
}

void dropLater(QWidget* row) {
  row->hide();
  row->deleteLater();
}

}  // namespace

VirtualRowList::VirtualRowList(Rows rows, QWidget* parent) : QScrollArea(parent), rows_(std::move(rows)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBar(new AreaScrollBar(this));
  // The bar keeps its place whether or not there is anything to scroll (it shows no capsule then): a bar
  // that came and went would change the rows' width, and every height with it.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab reaches the list once, and goes on to the first row in view.
  setFocusPolicy(Qt::TabFocus);
  column_ = new QWidget(this);
  markGroup(column_, QAccessible::List, QString());
  column_->setAutoFillBackground(false);
  setWidget(column_);
  viewport()->setAutoFillBackground(false);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

QWidget* VirtualRowList::rowAt(std::size_t index) const {
  const auto it = made_.find(index);
  return it == made_.end() ? nullptr : it->second;
}

int VirtualRowList::columnHeight() const { return heights_.empty() ? 0 : tops_.back() - kSpacing; }

void VirtualRowList::reset(std::size_t count, const std::function<std::optional<std::size_t>(QWidget* row)>& keep) {
  std::map<std::size_t, QWidget*> kept;
  for (const auto& [index, row] : made_) {
    const std::optional<std::size_t> to = keep(row);
    if (to && *to < count && !kept.contains(*to)) {
      kept.emplace(*to, row);
    } else {
      dropLater(row);
    }
  }
  made_ = std::move(kept);
  heights_.assign(count, kUnshownHeight);
  // The view keeps its offset into the new column, whose heights must be known for that.
  regauge(rowWidth());
  place();
}

void VirtualRowList::remake(std::size_t index) {
  const auto it = made_.find(index);
  if (it == made_.end()) return;
  dropLater(it->second);
  made_.erase(it);
  makeRow(index);
  restack();
  place();
}

void VirtualRowList::restack() {
  tops_.resize(heights_.size() + 1);
  tops_[0] = 0;
  for (std::size_t i = 0; i < heights_.size(); ++i) tops_[i + 1] = tops_[i] + heights_[i] + kSpacing;
}

std::size_t VirtualRowList::indexAt(int y) const {
  if (heights_.empty()) return 0;
  const auto end = tops_.begin() + static_cast<std::ptrdiff_t>(heights_.size());
  const auto after = std::upper_bound(tops_.begin(), end, y);
  if (after == tops_.begin()) return 0;
  return static_cast<std::size_t>(after - tops_.begin() - 1);
}

int VirtualRowList::rowWidth() const { return isVisible() ? std::max(1, viewport()->width()) : 0; }

int VirtualRowList::viewHeight() const { return std::max(1, isVisible() ? viewport()->height() : height()); }

void VirtualRowList::makeRow(std::size_t index) {
  QWidget* row = rows_.make(index, column_);
  made_[index] = row;
  ++madeSoFar_;
  if (width_ > 0) {
    heights_[index] = rows_.measure(row, width_);
  }
}

void VirtualRowList::release(std::size_t index) {
  const auto it = made_.find(index);
  if (it == made_.end()) return;
  dropLater(it->second);
  made_.erase(it);
}

void VirtualRowList::regauge(int width) {
  width_ = width;
  for (std::size_t i = 0; i < heights_.size(); ++i) heights_[i] = width > 0 ? rows_.guess(i, width) : kUnshownHeight;
  if (width > 0) {
    for (const auto& [index, row] : made_) heights_[index] = rows_.measure(row, width);
  }
  restack();
}

void VirtualRowList::place() {
  // Placing moves the scroll bar, which asks to place again: that is done here, in turn, not inside.
  if (placing_) {
    again_ = true;
    return;
  }
  placing_ = true;
  for (int round = 0; round < 4; ++round) {
    again_ = false;
    placeOnce();
    if (!again_) break;
  }
  placing_ = false;
}

void VirtualRowList::placeOnce() {
  QScrollBar* bar = verticalScrollBar();
  const int view = viewHeight();
  const int value = bar->value();
  const bool atEnd = value > 0 && value >= bar->maximum();
  const std::size_t anchor = indexAt(value);
  const int offset = heights_.empty() ? 0 : value - tops_[anchor];

  if (rowWidth() != width_) regauge(rowWidth());

  // The view stays on the row at its top, at the same distance into it, however the rows above it turn
  // out; at the end it stays at the end, so that the last row is seen whole.
  const auto wanted = [&] {
    const int last = std::max(0, columnHeight() - view);
    if (atEnd || heights_.empty()) return atEnd ? last : 0;
    return std::clamp(tops_[anchor] + offset, 0, last);
  };
  // Half a screen beyond each edge: a row is made before it shows, one at a time as the view moves.
  const int margin = view / 2;
  for (int round = 0; round < 8; ++round) {
    const int top = wanted();
    bool madeAny = false;
    for (std::size_t i = indexAt(std::max(0, top - margin)); i < heights_.size() && tops_[i] < top + view + margin;
         ++i) {
      if (made_.contains(i)) continue;
      makeRow(i);
      madeAny = true;
    }
    if (!madeAny) break;
    restack();
  }

  const int top = wanted();
  if (width_ > 0) {
    // Two screens beyond each edge before a row goes: scrolling back a little finds its rows still there.
    const int keep = 2 * view;
    const QWidget* focus = QApplication::focusWidget();
    std::vector<std::size_t> far;
    for (const auto& [index, row] : made_) {
      const bool out = tops_[index] + heights_[index] < top - keep || tops_[index] > top + view + keep;
      if (out && (focus == nullptr || !row->isAncestorOf(focus))) far.push_back(index);
    }
    for (const std::size_t index : far) release(index);
  }

  const int columnWidth = std::max(1, viewport()->width());
  for (const auto& [index, row] : made_) {
    row->setGeometry(0, tops_[index], columnWidth, heights_[index]);
    if (row->isHidden()) row->show();
  }
  column_->resize(columnWidth, std::max(columnHeight(), view));
  if (bar->value() != top) bar->setValue(top);
}

void VirtualRowList::scrollToRow(std::size_t index) {
  if (index >= heights_.size()) return;
  QScrollBar* bar = verticalScrollBar();
  // Twice: the first move makes the rows around it, whose heights may move it.
  for (int round = 0; round < 2; ++round) {
    const int top = tops_[index];
    const int bottom = top + heights_[index];
    const int view = viewHeight();
    if (top < bar->value()) {
      bar->setValue(top);
    } else if (bottom > bar->value() + view) {
      bar->setValue(std::min(top, bottom - view));
    }
    place();
  }
}

bool VirtualRowList::viewportEvent(QEvent* event) {
  const bool done = QScrollArea::viewportEvent(event);
  if (event->type() == QEvent::Resize || event->type() == QEvent::Show) place();
  return done;
}

std::optional<std::size_t> VirtualRowList::rowHolding(const QWidget* widget) const {
  for (const auto& [index, row] : made_) {
    if (row == widget || row->isAncestorOf(widget)) return index;
  }
  return std::nullopt;
}

bool VirtualRowList::focusRow(std::size_t index, bool first) {
  scrollToRow(index);
  QWidget* row = rowAt(index);
  if (row == nullptr) return false;
  const QList<QWidget*> stops = tabStops(row);
  if (stops.isEmpty()) return false;
  QWidget* stop = first ? stops.front() : stops.back();
  stop->setFocus(first ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  ensureWidgetVisible(stop, 0, 0);
  return true;
}

bool VirtualRowList::focusNextPrevChild(bool next) {
  QWidget* focus = QApplication::focusWidget();
  const std::optional<std::size_t> row = focus != nullptr ? rowHolding(focus) : std::nullopt;
  if (!row) return QScrollArea::focusNextPrevChild(next);
  // Within the row.
  // A widget that took the focus by a click but is no Tab stop (a selectable text) counts as standing
  // where it was made, so Tab goes on from there.
  const QList<QWidget*> stops = tabStops(made_.at(*row), focus);
  const qsizetype at = stops.indexOf(focus);
  const qsizetype to = at + (next ? 1 : -1);
  if (at >= 0 && to >= 0 && to < stops.size()) {
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    ensureWidgetVisible(stops[to], 0, 0);
    return true;
  }
  // On to the next row that takes the focus, made and scrolled to as needed.
  for (std::size_t i = *row; next ? i + 1 < heights_.size() : i > 0;) {
    i = next ? i + 1 : i - 1;
    if (focusRow(i, next)) return true;
  }
  // Out of the list: to the control before or after it as the window is seen, past the rows (which, made
  // as they were needed, stand anywhere in the window's chain).
  QWidget* w = nextInVisualOrder(this, next);
  if (w == nullptr || w == this) return false;
  w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool VirtualRowList::focusRowBeside(const QWidget* focus, bool up) {
  const std::optional<std::size_t> row = focus != nullptr ? rowHolding(focus) : std::nullopt;
  if (!row) return false;
  for (std::size_t i = *row; up ? i > 0 : i + 1 < heights_.size();) {
    i = up ? i - 1 : i + 1;
    if (focusRow(i, true)) return true;
  }
  return true;
}

void VirtualRowList::keyPressEvent(QKeyEvent* event) {
  // Up and Down go from row to row, to the first control of the row above or below.
  const bool up = event->key() == Qt::Key_Up;
  if ((up || event->key() == Qt::Key_Down) && event->modifiers() == Qt::NoModifier &&
      focusRowBeside(QApplication::focusWidget(), up)) {
    return;
  }
  QScrollArea::keyPressEvent(event);
}

void VirtualRowList::focusInEvent(QFocusEvent* event) {
  QScrollArea::focusInEvent(event);
  if (event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason) return;
  if (heights_.empty()) return;
  // Into the rows: the first in view on Tab, the last in view on Backtab.
  const int value = verticalScrollBar()->value();
  const bool tab = event->reason() == Qt::TabFocusReason;
  std::size_t i = indexAt(tab ? value : value + viewHeight() - 1);
  if (tab && tops_[i] < value && i + 1 < heights_.size()) ++i;  // the first row whose top is in view
  focusRow(i, tab);
}

}  // namespace quindle::app
