/*
 * Keeps the state of the target picker: a stack of columns with one active, grown by activate()
 * and cut back by back(). open() builds the first column and shows the panel; choose() and close()
 * hide it and report a pick or a cancel. The rows of a branch may arrive late, so loadToken_ and
 * the number of columns together decide whether they still belong anywhere. When a branch opens,
 * fills or is left, layout() sizes and places the panel before changed() asks for a redraw. The
 * caller's callbacks run last, once the picker's own state is settled.
 */
#include "app/picker/TargetList.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/L10n.h"

namespace quindle::app {
namespace {

struct DigitKey {
  int digit;
  int numberRow;
  int keypad;
};
// The codes do not follow the digits (5 is 23 but 6 is 22, and the keypad goes from 89 to 91), so
// they are looked up, not calculated.
constexpr std::array<DigitKey, 10> kDigits{{{0, 29, 82},
                                            {1, 18, 83},
                                            {2, 19, 84},
                                            {3, 20, 85},
                                            {4, 21, 86},
                                            {5, 23, 87},
                                            {6, 22, 88},
                                            {7, 26, 89},
                                            {8, 28, 91},
                                            {9, 25, 92}}};

// Has to match what key() handles: the three named keys and both codes of each digit in kDigits, 3
// + 20 = 23. A key missing here is not among those wantedKeys() asks to have grabbed. The size is
// fixed, so removing an entry without lowering it would leave a 0 at the end as a key code.
constexpr std::array<int, 23> kKeyCodes{TargetList::kDelete,
                                        TargetList::kLeftArrow,
                                        TargetList::kEscape,
                                        29,
                                        18,
                                        19,
                                        20,
                                        21,
                                        23,
                                        22,
                                        26,
                                        28,
                                        25,
                                        82,
                                        83,
                                        84,
                                        85,
                                        86,
                                        87,
                                        88,
                                        89,
                                        91,
                                        92};

// Used when the window system names no screen at all.
constexpr Rect kFallbackScreen{{0, 0}, {1440, 900}};
constexpr double kInset = 8;
constexpr double kPointerLeft = 40;
constexpr double kPointerGap = 10;
constexpr double kFieldGap = 6;

}  // namespace

std::optional<Point> TargetList::testOrigin;

TargetList::ItemId TargetList::nextId() {
  // Only the main thread builds rows; a plain counter is enough.
  static ItemId next = 0;
  // Counting starts at 1. A copied row keeps its id, which lets activate() recognise an open
  // branch from a copy.
  return ++next;
}

TargetList::TargetList(Desktop desktop, AppRows appRows)
    : desktop_(std::move(desktop)), appRows_(std::move(appRows)), self_(std::make_shared<TargetList*>(this)) {}

TargetList::~TargetList() {
  // A load or click that arrives later must find nothing to act on.
  self_.reset();
  mouseMonitor_.reset();
}

void TargetList::log(std::string_view line) const {
  if (desktop_.log) desktop_.log(line);
}

TargetList::Row TargetList::cursorRow(bool current) {
  Row row;
  row.title = core::T(core::LS("Wo der Cursor gerade blinkt"));
  row.symbol = "input-mouse-click";
  row.current = current;
  row.kind = Cursor{};
  return row;
}

// Overwrites numbers the rows already had. With 11 rows and a zero row, the first nine get 1 to 9,
// the next two none, and the zero row stands twelfth with 0, so its key works however long the
// list is.
TargetList::Rows TargetList::numbered(Rows rows, std::optional<Row> zero) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].number = i < 9 ? std::optional<int>(static_cast<int>(i) + 1) : std::nullopt;
  }
  if (zero) {
    zero->number = 0;
    rows.push_back(std::move(*zero));
  }
  return rows;
}

// 0 is a valid result, so callers test whether there is a digit, not its value.
std::optional<int> TargetList::digit(int keyCode) {
  for (const auto& d : kDigits) {
    if (d.numberRow == keyCode || d.keypad == keyCode) return d.digit;
  }
  return std::nullopt;
}

std::span<const int> TargetList::keyCodes() { return kKeyCodes; }

std::vector<int> TargetList::wantedKeys() const {
  if (!isOpen()) return {};
  return {kKeyCodes.begin(), kKeyCodes.end()};
}

void TargetList::open(std::string header, std::optional<Rect> near, std::optional<DictationTarget> current, Pick pick,
                      Cancel cancel) {
  header_ = std::move(header);
  anchor_ = near;
  current_ = std::move(current);
  // The earlier picker's caller is not told anything: its choice is simply superseded.
  onPick_ = std::move(pick);
  onCancel_ = std::move(cancel);
  // Loads started by the earlier opening now carry an old token and are dropped when they finish.
  ++loadToken_;
  Column first;
  first.title = "Apps";
  first.rows = appRows_ ? appRows_(current_) : numbered({}, cursorRow(!current_.has_value()));
  columns_.clear();
  columns_.push_back(std::move(first));
  active_ = 0;
  show();
  log("target list opened: " + header_);
}

// The panel is made at the first opening and kept for later ones. It gets its frame before it is
// raised, and keysChanged comes after, because wantedKeys() goes by whether the panel is visible.
void TargetList::show() {
  if (panel_ == nullptr && desktop_.makePanel) panel_ = desktop_.makePanel(*this);
  if (panel_ == nullptr) return;
  layout();
  panel_->raise();
  if (desktop_.keysChanged) desktop_.keysChanged();
  if (mouseMonitor_ == nullptr && desktop_.watchClicks) {
    std::weak_ptr<TargetList*> weak = self_;
    mouseMonitor_ = desktop_.watchClicks([weak](Point at) {
      const auto self = weak.lock();
      if (!self) return;
      TargetList& list = **self;
      if (list.panel_ == nullptr || !list.panel_->isVisible()) return;
      // The watch reports presses everywhere, those on the panel included; these are left to the
      // panel itself.
      if (!list.panel_->frame().contains(at)) list.close();
    });
  }
}

void TargetList::activate(std::size_t column, const Row& row) {
  if (column >= columns_.size()) return;
  if (const auto* leaf = std::get_if<Leaf>(&row.kind)) {
    choose(leaf->target);
    return;
  }
  if (std::holds_alternative<Cursor>(row.kind)) {
    choose(std::nullopt);
    return;
  }
  // A copy, so the loader stays alive while it runs even if its row is replaced meanwhile.
  const Loader loader = std::get<Branch>(row.kind).loader;
  // The branch is already open: its column becomes active with the rows it has, and nothing is
  // loaded again.
  if (columns_[column].openRow == row.id && columns_.size() > column + 1) {
    active_ = column + 1;
    changed();
    return;
  }
  // If branch A is opened with token 5 and branch B with 6, A's rows arrive with 5 and are
  // dropped.
  const std::uint64_t token = ++loadToken_;
  columns_.resize(column + 1);
  columns_[column].openRow = row.id;
  Column child;
  child.title = row.title;
  child.loading = true;
  // The loading column has to stand before the loader is called, since the loader may deliver at
  // once and the completion checks for exactly this number of columns.
  columns_.push_back(std::move(child));
  active_ = column + 1;
  layout();
  changed();
  if (!loader) return;
  std::weak_ptr<TargetList*> weak = self_;
  loader([weak, token, column](Rows rows) {
    const auto self = weak.lock();
    if (!self) return;
    TargetList& list = **self;
    // Overtaken by another branch, a new opening, a close or the back key: the rows belong to nothing.
    if (token != list.loadToken_ || list.columns_.size() != column + 2) return;
    list.columns_.back().rows = std::move(rows);
    list.columns_.back().loading = false;
    list.layout();
    list.changed();
  });
}

void TargetList::choose(std::optional<DictationTarget> target) {
  // Taken out first because close() clears onPick_. Clearing onCancel_ keeps close() from
  // reporting a cancel for a pick. The pick is called last, so a caller may open the picker again
  // from it without this call undoing that.
  Pick pick = std::move(onPick_);
  onPick_ = nullptr;
  onCancel_ = nullptr;
  close();
  log("target list: picked «" + (target ? target->label() : std::string("wo der Cursor gerade blinkt")) + "»");
  if (pick) pick(std::move(target));
}

void TargetList::close() {
  ++loadToken_;
  mouseMonitor_.reset();
  // Hidden before keysChanged, so that wantedKeys() is already empty when the keys are asked for
  // again.
  if (panel_ != nullptr) panel_->hide();
  if (desktop_.keysChanged) desktop_.keysChanged();
  onPick_ = nullptr;
  // Moved out before the call, so a second close() reports nothing and a callback that opens the
  // picker anew keeps its own callbacks.
  Cancel cancel = std::move(onCancel_);
  onCancel_ = nullptr;
  if (cancel) cancel();
}

bool TargetList::key(int keyCode) {
  if (panel_ == nullptr || !panel_->isVisible()) return false;
  switch (keyCode) {
    case kDelete:
    case kLeftArrow:
      back();
      return true;
    case kEscape:
      log("target list: closed with Esc");
      close();
      return true;
    default:
      break;
  }
  const auto d = digit(keyCode);
  if (!d) return false;
  if (active_ >= columns_.size()) return false;
  const auto& rows = columns_[active_].rows;
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.number == *d; });
  if (it != rows.end()) {
    // activate() may replace the columns the row lives in.
    const Row row = *it;
    activate(active_, row);
  }
  // A digit without a row is swallowed too, and does not reach the application in front.
  return true;
}

void TargetList::back() {
  if (active_ == 0) return;
  // active_ is both the index of the column left and the number of columns before it: from column
  // 2 of 0 to 2, columns 0 and 1 stay. The token is unchanged; a load still running for the
  // dropped column fails the count of columns instead.
  columns_.resize(active_);
  --active_;
  columns_[active_].openRow.reset();
  layout();
  changed();
}

// One column of 6 rows is 270 + 24 = 294 wide, or more if the header needs it, and 6 * 28 + 84 =
// 252 high. Up to 3 rows give 168, and from 12 rows on the height stays at 420.
Size TargetList::size() const {
  const double n = static_cast<double>(std::max<std::size_t>(columns_.size(), 1));
  std::size_t r = 0;
  for (const auto& column : columns_) r = std::max<std::size_t>(r, std::max<std::size_t>(column.rows.size(), 1));
  // One column leaves the question too little room beside the key hint: the panel grows to the right of it.
  const double columnsWidth = n * kColumnWidth + (n - 1) * kColumnGap + kWidthExtra;
  const double width = std::max(columnsWidth, headerWidth_ ? headerWidth_(header_) : 0.0);
  const double height =
      r < 4 ? kMinHeight : static_cast<double>(std::min<std::size_t>(r, kMaxCountedRows)) * kRowHeight + kHeightExtra;
  return {width, height};
}

Rect TargetList::placement(Size size, const std::optional<Rect>& anchor, Point pointer,
                           std::span<const FieldScreen> screens) {
  Rect visible = kFallbackScreen;
  if (!screens.empty()) {
    // The pointer decides the screen even when there is an anchor. Without an anchor, a 294 by 252
    // panel for a pointer at (500, 600) goes to (460, 338).
    const auto under =
        std::find_if(screens.begin(), screens.end(), [&](const FieldScreen& s) { return s.frame.contains(pointer); });
    visible = under != screens.end() ? under->visibleFrame : screens.front().visibleFrame;
  }
  double x = 0;
  double y = 0;
  if (!anchor) {
    x = pointer.x - kPointerLeft;
    y = pointer.y - size.height - kPointerGap;
  } else {
    x = anchor->minX();
    y = anchor->minY() - size.height - kFieldGap;
    // An anchor from y 100 to 130 on a screen starting at 0 leaves no room for a height of 252:
    // 100 - 252 - 6 = -158, so the panel goes above, at 136.
    if (y < visible.minY()) y = anchor->maxY() + kFieldGap;
  }
  // The upper limits are applied last, so a panel larger than the screen keeps its top and right in view.
  x = std::min(std::max(x, visible.minX() + kInset), visible.maxX() - size.width - kInset);
  y = std::min(std::max(y, visible.minY() + kInset), visible.maxY() - size.height - kInset);
  return {{x, y}, size};
}

void TargetList::layout() {
  if (panel_ == nullptr) return;
  const Size s = size();
  // Checked here and not in placement(), so the limits of the screen do not apply to it.
  if (testOrigin) {
    panel_->setFrame({*testOrigin, s});
    return;
  }
  const Point pointer = desktop_.pointer ? desktop_.pointer() : Point{};
  const auto screens = desktop_.screens ? desktop_.screens() : std::vector<FieldScreen>{};
  panel_->setFrame(placement(s, anchor_, pointer, screens));
}

void TargetList::changed() {
  if (panel_ != nullptr) panel_->redisplay();
}

void TargetList::setContent(std::string header, std::vector<Column> columns, std::size_t active) {
  header_ = std::move(header);
  columns_ = std::move(columns);
  active_ = active;
  // A redraw without layout(): a panel that exists keeps its frame, whatever size() now gives.
  changed();
}

}  // namespace quindle::app
