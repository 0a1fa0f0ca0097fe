/*
 * Drives a column picker through opening, picking, going back and closing over in-memory fakes of
 * the desktop, and checks what it reports. The Picker fixture hands the list lambdas that write
 * into the fixture's own members, so a test sets apps, pointer or screens, opens the list, acts by
 * key, activation or a recorded click, and then reads picks, cancels, log lines and the panel's
 * frame. Rows must be set before opening, because the first column is built then. Digit lookup,
 * size and placement are checked on their own with tables of cases.
 */
#include "app/picker/TargetList.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/app/field/GermanInterface.h"

namespace quindle::app {
namespace {

using Row = TargetList::Row;
using Rows = TargetList::Rows;

struct FakePanel final : TargetPickerPanel {
  bool visible = false;
  Rect rect;
  int redraws = 0;
  int fronts = 0;
  [[nodiscard]] bool isVisible() const override { return visible; }
  [[nodiscard]] Rect frame() const override { return rect; }
  // Counts as a redraw too, so redraws is the sum of frame changes and explicit redisplay calls.
  void setFrame(const Rect& r) override {
    rect = r;
    ++redraws;
  }
  void redisplay() override { ++redraws; }
  void raise() override {
    visible = true;
    ++fronts;
  }
  void hide() override { visible = false; }
};

// Lives while the list listens for clicks. Its destructor empties the handler slot, so an empty
// slot tells a test that the watch was released; the slot must outlive the watch.
struct FakeWatch final : PickerClickWatch {
  explicit FakeWatch(std::function<void(Point)>* slot) : slot(slot) {}
  ~FakeWatch() override { *slot = nullptr; }
  std::function<void(Point)>* slot;
};

Row leaf(std::string title, int pid) {
  Row row;
  row.title = std::move(title);
  DictationTarget target;
  target.pid = pid;
  // title has been moved from by now, so the name is read from row.title.
  target.appName = row.title;
  row.kind = TargetList::Leaf{target};
  return row;
}

Row branch(std::string title, TargetList::Loader loader) {
  Row row;
  row.title = std::move(title);
  row.kind = TargetList::Branch{std::move(loader)};
  return row;
}

// Counts from 1, so the number in a title equals the row's pid: a count of 2 with "App " gives
// "App 1" with pid 1 and "App 2" with pid 2. No digits are assigned here; that takes
// TargetList::numbered.
Rows rowsNamed(int count, const std::string& prefix) {
  Rows rows;
  for (int i = 1; i <= count; ++i) rows.push_back(leaf(prefix + std::to_string(i), i));
  return rows;
}

// A picker over a fake panel and a fake desktop whose first column is what `apps` holds when it opens.
struct Picker {
  // The lambdas capture this, so a Picker has to stay where it was constructed; after a move they
  // would still write to the old object.
  Picker() {
    TargetList::Desktop desktop;
    desktop.makePanel = [this](TargetList&) {
      auto p = std::make_unique<FakePanel>();
      // Overwritten if the factory runs again, which lets a test notice a second panel. The list
      // owns the panel, so this pointer is good for as long as the list keeps it.
      panel = p.get();
      return p;
    };
    desktop.pointer = [this] { return pointer; };
    desktop.screens = [this] { return screens; };
    desktop.watchClicks = [this](std::function<void(Point)> handler) {
      click = std::move(handler);
      return std::make_unique<FakeWatch>(&click);
    };
    desktop.log = [this](std::string_view line) { logged.emplace_back(line); };
    list = std::make_unique<TargetList>(std::move(desktop), [this](const std::optional<DictationTarget>& current) {
      return TargetList::numbered(apps, TargetList::cursorRow(!current.has_value()));
    });
  }

  void open() {
    // The cursor row answers with an empty optional, recorded as "Cursor"; a cancel adds to
    // cancels instead, so the two outcomes stay distinct.
    list->open(
        "Wohin?", std::nullopt, std::nullopt,
        [this](std::optional<DictationTarget> t) { picks.push_back(t ? t->label() : "Cursor"); },
        [this] { ++cancels; });
  }

  Rows apps;
  FakePanel* panel = nullptr;
  Point pointer{500, 500};
  std::vector<FieldScreen> screens{{makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)}};
  std::function<void(Point)> click;
  std::vector<std::string> logged;
  std::vector<std::string> picks;
  int cancels = 0;
  // Declared last and so destroyed first: a watch that is still alive writes to click in its
  // destructor, and the lambdas use the other members.
  std::unique_ptr<TargetList> list;
};

TEST(TargetList, NumberingAndTheCursorRow) {
  struct Case {
    int apps;
    std::vector<std::optional<int>> want;  // numbers top to bottom; the cursor row last
  };
  // Digits 1 to 9 go to the first nine rows and 0 to the cursor row. With 12 apps, rows 10 to 12
  // therefore have no number, yet the cursor row keeps its 0.
  const Case cases[] = {
      {0, {0}},
      {3, {1, 2, 3, 0}},
      {9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
      {12, {1, 2, 3, 4, 5, 6, 7, 8, 9, std::nullopt, std::nullopt, std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apps);
    Picker p;
    p.apps = rowsNamed(c.apps, "App ");
    p.open();
    ASSERT_EQ(p.list->columns().size(), 1u);
    const auto& column = p.list->columns()[0];
    EXPECT_EQ(column.title, "Apps");
    ASSERT_EQ(column.rows.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(column.rows[i].number, c.want[i]) << i;
    const Row& cursor = column.rows.back();
    EXPECT_EQ(cursor.title, "Wo der Cursor gerade blinkt");
    EXPECT_EQ(cursor.symbol, "input-mouse-click");
    EXPECT_TRUE(cursor.current);  // no current target
    EXPECT_TRUE(std::holds_alternative<TargetList::Cursor>(cursor.kind));
  }
}

TEST(TargetList, OpeningShowsTheFirstColumnAndLogs) {
  Picker p;
  p.apps = rowsNamed(2, "App ");
  p.open();
  ASSERT_NE(p.panel, nullptr);
  EXPECT_TRUE(p.panel->visible);
  EXPECT_TRUE(p.list->watchingClicks());
  EXPECT_EQ(p.list->header(), "Wohin?");
  EXPECT_EQ(p.list->active(), 0u);
  EXPECT_EQ(p.logged.back(), "target list opened: Wohin?");
  // The same panel serves the next opening.
  FakePanel* first = p.panel;
  p.list->close();
  p.open();
  EXPECT_EQ(p.panel, first);
  EXPECT_TRUE(first->visible);
}

TEST(TargetList, PickCancelAndReplacedCallbacks) {
  Picker p;
  p.apps = rowsNamed(2, "App ");

  // esc cancels.
  p.open();
  EXPECT_TRUE(p.list->key(TargetList::kEscape));
  EXPECT_EQ(p.cancels, 1);
  EXPECT_TRUE(p.picks.empty());
  EXPECT_FALSE(p.panel->visible);
  EXPECT_FALSE(p.list->watchingClicks());

  // The cursor row picks no target and reports no cancel.
  p.open();
  // Code 29 is the digit 0, the cursor row's number.
  EXPECT_TRUE(p.list->key(29));
  EXPECT_EQ(p.picks, std::vector<std::string>{"Cursor"});
  EXPECT_EQ(p.cancels, 1);
  EXPECT_EQ(p.logged.back(), "target list: picked «wo der Cursor gerade blinkt»");

  // A leaf picks its target.
  p.open();
  p.list->activate(0, p.list->columns()[0].rows[1]);
  EXPECT_EQ(p.picks.back(), "App 2");
  EXPECT_EQ(p.logged.back(), "target list: picked «App 2»");
  EXPECT_EQ(p.cancels, 1);

  // Opening again replaces the callbacks: the old ones are never called, not even by a later close.
  int oldCancels = 0;
  int oldPicks = 0;
  // There is no close between the two openings, so the first pair of callbacks has to drop out
  // silently. The close that follows reports to the second pair, raising p.cancels from 1 to 2.
  p.list->open(
      "Erste", std::nullopt, std::nullopt, [&](auto) { ++oldPicks; }, [&] { ++oldCancels; });
  p.open();
  p.list->close();
  EXPECT_EQ(oldCancels, 0);
  EXPECT_EQ(oldPicks, 0);
  EXPECT_EQ(p.cancels, 2);
  p.list->close();  // already closed: nothing more is reported
  EXPECT_EQ(p.cancels, 2);
}

TEST(TargetList, CallbackMayOpenThePickerAgain) {
  Picker p;
  p.apps = rowsNamed(1, "App ");
  int second = 0;
  // The pick callback opens the list anew while the first pick is still being handled. A list that
  // hid its panel or dropped its callbacks after the call would undo the new opening; the checks
  // on visibility, header and second pick would show that.
  p.list->open("Eins", std::nullopt, std::nullopt,
               [&](auto) { p.list->open("Zwei", std::nullopt, std::nullopt, [&](auto) { ++second; }); });
  EXPECT_TRUE(p.list->key(18));
  EXPECT_TRUE(p.panel->visible);
  EXPECT_EQ(p.list->header(), "Zwei");
  EXPECT_TRUE(p.list->key(18));
  EXPECT_EQ(second, 1);
}

TEST(TargetList, OutsideClickCancelsInsideDoesNot) {
  Picker p;
  p.apps = rowsNamed(1, "App ");
  p.open();
  ASSERT_TRUE(p.click);
  const Rect frame = p.panel->rect;
  p.click(frame.center());
  EXPECT_TRUE(p.panel->visible);
  EXPECT_EQ(p.cancels, 0);
  p.click({frame.maxX() + 5, frame.midY()});
  EXPECT_FALSE(p.panel->visible);
  EXPECT_EQ(p.cancels, 1);
  EXPECT_FALSE(p.click);  // the watch is gone with the picker's panel
}

TEST(TargetList, BranchesOpenColumnsAndLateLoadsAreDiscarded) {
  Picker p;
  // Keeps completions uncalled, so the test decides when a load is answered.
  std::deque<std::pair<std::string, TargetList::Completion>> pending;
  auto slow = [&](std::string name) {
    return branch(name, [&pending, name](TargetList::Completion done) { pending.emplace_back(name, std::move(done)); });
  };
  Rows instant = rowsNamed(3, "Fenster ");
  p.apps = {slow("Terminal"),
            branch("Editor", [instant](const TargetList::Completion& done) { done(TargetList::numbered(instant)); })};
  p.open();
  const auto token0 = p.list->loadToken();

  // A slow branch shows a loading column at once.
  p.list->activate(0, p.list->columns()[0].rows[0]);
  ASSERT_EQ(p.list->columns().size(), 2u);
  EXPECT_TRUE(p.list->columns()[1].loading);
  EXPECT_EQ(p.list->columns()[1].title, "Terminal");
  EXPECT_EQ(p.list->columns()[0].openRow, p.list->columns()[0].rows[0].id);
  EXPECT_EQ(p.list->active(), 1u);
  EXPECT_GT(p.list->loadToken(), token0);

  // Another branch opens before the terminal answers: its answer is discarded.
  p.list->activate(0, p.list->columns()[0].rows[1]);
  ASSERT_EQ(p.list->columns().size(), 2u);
  EXPECT_EQ(p.list->columns()[1].title, "Editor");
  EXPECT_FALSE(p.list->columns()[1].loading);
  ASSERT_EQ(p.list->columns()[1].rows.size(), 3u);
  ASSERT_EQ(pending.size(), 1u);
  // Five rows against the three on show, so a stale answer that got through would change the
  // count.
  pending.front().second(rowsNamed(5, "Pane "));
  EXPECT_EQ(p.list->columns()[1].title, "Editor");
  EXPECT_EQ(p.list->columns()[1].rows.size(), 3u);
  pending.clear();

  // A late answer after close and after the picker is gone changes nothing and does not crash.
  p.list->activate(0, p.list->columns()[0].rows[0]);
  ASSERT_EQ(pending.size(), 1u);
  p.list->close();
  pending.front().second(rowsNamed(2, "Pane "));
  // Closing leaves the columns as they were, so a column still marked as loading proves that the
  // answer was dropped.
  EXPECT_TRUE(p.list->columns()[1].loading);
  p.open();
  p.list->activate(0, p.list->columns()[0].rows[0]);
  // pending holds two completions here: the used one in front and the one from the last activation
  // at the back. Moving the latter out lets it run after the list is destroyed, so a completion
  // must not rely on the list being alive.
  auto orphan = std::move(pending.back().second);
  p.list.reset();
  orphan(rowsNamed(2, "Pane "));
}

TEST(TargetList, ActivatingTheOpenBranchAgainOnlyMovesActive) {
  Picker p;
  int loads = 0;
  const Row inner =
      branch("B", [](const TargetList::Completion& done) { done(TargetList::numbered(rowsNamed(2, "b"))); });
  p.apps = {branch("A", [&loads, inner](const TargetList::Completion& done) {
    ++loads;
    done(TargetList::numbered({inner}));
  })};
  p.open();
  p.list->activate(0, p.list->columns()[0].rows[0]);
  p.list->activate(1, p.list->columns()[1].rows[0]);
  ASSERT_EQ(p.list->columns().size(), 3u);
  EXPECT_EQ(p.list->active(), 2u);
  // Column id and load token together show that the column was kept: a reload would raise the
  // token even if the rows looked the same.
  const auto second = p.list->columns()[1].id;
  const auto token = p.list->loadToken();

  // A is still the open row of column 0, so activating it moves the active column from 2 to 1 and
  // leaves the third column in place.
  p.list->activate(0, p.list->columns()[0].rows[0]);
  EXPECT_EQ(p.list->active(), 1u);
  EXPECT_EQ(p.list->columns().size(), 3u);
  EXPECT_EQ(p.list->columns()[1].id, second);
  EXPECT_EQ(p.list->loadToken(), token);
  EXPECT_EQ(loads, 1);

  // The open branch of the second column likewise.
  p.list->activate(1, p.list->columns()[1].rows[0]);  // B is open: active moves to 2 only
  EXPECT_EQ(p.list->active(), 2u);

  // A column index beyond the columns does nothing.
  const Row stray = p.list->columns()[2].rows[0];
  p.list->activate(5, stray);
  EXPECT_TRUE(p.picks.empty());
  EXPECT_TRUE(p.panel->visible);
}

TEST(TargetList, Keys) {
  Picker p;
  Rows eleven = rowsNamed(11, "Zeile ");
  p.apps = {branch("Viele", [eleven](const TargetList::Completion& done) { done(TargetList::numbered(eleven)); }),
            branch("Zweite", [](const TargetList::Completion& done) { done({}); })};

  // Hidden: no key is taken.
  for (int code : {29, 28, TargetList::kEscape, TargetList::kDelete}) EXPECT_FALSE(p.list->key(code)) << code;
  p.open();

  // Back twice from two columns: the second column goes, the first is active and no row is open; the
  // second back changes nothing and is still taken.
  EXPECT_TRUE(p.list->key(18));
  ASSERT_EQ(p.list->columns().size(), 2u);
  EXPECT_TRUE(p.list->key(TargetList::kDelete));
  EXPECT_EQ(p.list->columns().size(), 1u);
  EXPECT_EQ(p.list->active(), 0u);
  EXPECT_FALSE(p.list->columns()[0].openRow.has_value());
  EXPECT_TRUE(p.list->key(TargetList::kDelete));
  EXPECT_EQ(p.list->columns().size(), 1u);

  // Digits by the number row and the keypad; 90 is no digit; others pass.
  struct Case {
    int code;
    bool handled;
    std::string picked;  // empty: nothing picked
  };
  // Tried with the column of eleven rows active: 28 and 91 both mean 8, and 83 means 1. The
  // remaining codes must come back unhandled and leave picks empty.
  const Case cases[] = {
      {28, true, "Zeile 8"}, {91, true, "Zeile 8"}, {90, false, ""},  {124, false, ""},
      {36, false, ""},       {125, false, ""},      {126, false, ""}, {83, true, "Zeile 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    p.picks.clear();
    // An unhandled code leaves the list open in its second column. Opening again returns it to the
    // first; otherwise code 18 would pick "Zeile 1" instead of opening the branch.
    p.open();
    ASSERT_TRUE(p.list->key(18));  // opens "Viele"
    EXPECT_EQ(p.list->key(c.code), c.handled);
    if (c.picked.empty()) {
      EXPECT_TRUE(p.picks.empty());
    } else {
      EXPECT_EQ(p.picks, std::vector<std::string>{c.picked});
    }
  }

  // A digit no row carries is swallowed without effect (rows 10 and 11 carry no number).
  p.open();
  ASSERT_TRUE(p.list->key(18));
  // Digit 0 belongs to the cursor row of the first column; the active second column has no such
  // row.
  EXPECT_TRUE(p.list->key(29));
  EXPECT_TRUE(p.panel->visible);
  EXPECT_EQ(p.list->columns().size(), 2u);
}

TEST(TargetList, DigitTable) {
  // Indexed by digit. The codes don't rise with the digits: 5 is 23, but 6 is 22.
  const int numberRow[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  for (int d = 0; d <= 9; ++d) {
    EXPECT_EQ(TargetList::digit(numberRow[d]), d);
    // Keypad codes start at 82 and skip 90: 7 is 82 + 7 = 89, while 8 is 82 + 8 + 1 = 91.
    EXPECT_EQ(TargetList::digit(82 + d + (d >= 8 ? 1 : 0)), d);
  }
  for (int code : {90, 81, 93, 0, 24, 27}) EXPECT_FALSE(TargetList::digit(code).has_value()) << code;
}

TEST(TargetList, Size) {
  struct Case {
    std::vector<int> rows;  // rows per column
    Size want;
  };
  // The heights fit 84 plus 28 per row of the longest column, held between 3 and 12 rows: 5 rows
  // give 84 + 140 = 224, 40 rows give 84 + 336 = 420. The widths fit 16 plus 278 per column, with
  // no columns counting as one: three give 850.
  const Case cases[] = {
      {{}, {294, 168}},   {{0}, {294, 168}},  {{3}, {294, 168}},     {{4}, {294, 196}},       {{5}, {294, 224}},
      {{12}, {294, 420}}, {{40}, {294, 420}}, {{20, 2}, {572, 420}}, {{6, 0, 1}, {850, 252}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.size());
    std::vector<TargetList::Column> columns;
    for (int n : c.rows) {
      TargetList::Column column;
      column.rows = rowsNamed(n, "r");
      columns.push_back(std::move(column));
    }
    TargetList list;
    list.setContent("h", columns, 0);
    EXPECT_EQ(list.size(), c.want);
  }
}

TEST(TargetList, Placement) {
  const FieldScreen main{makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};
  // The two rectangles differ at the bottom, so the lowest allowed y must come from the second
  // one: 40 + 8 = 48.
  const FieldScreen right{makeRect(1440, 0, 1920, 1080), makeRect(1440, 40, 1920, 1040)};
  const std::vector<FieldScreen> both{main, right};
  const Size s{294, 224};
  struct Case {
    const char* name;
    std::optional<Rect> anchor;
    Point pointer;
    std::vector<FieldScreen> screens;
    Point want;
  };
  // Without an anchor the origin is 40 left of the pointer and 10 plus the height below it: {500,
  // 500} gives {460, 500 - 224 - 10}. With an anchor the list hangs 6 below the field, 700 - 224 -
  // 6 = 470, or, where that leaves the screen, stands 6 above it, 10 + 68 + 6 = 84. A margin of 8
  // then holds at the edges, so 20 - 40 becomes 8. With no screens the expected x still assumes a
  // width of 1440.
  const Case cases[] = {
      {"below the pointer", std::nullopt, {500, 500}, both, {460, 266}},
      {"pointer at the left edge", std::nullopt, {20, 500}, both, {8, 266}},
      {"pointer near the bottom", std::nullopt, {500, 100}, both, {460, 8}},
      {"second screen under the pointer", std::nullopt, {3300, 60}, both, {3360 - 294 - 8, 48}},
      {"below the field", makeRect(400, 700, 440, 68), {0, 0}, both, {400, 470}},
      {"field at the bottom: above it", makeRect(400, 10, 440, 68), {0, 0}, both, {400, 84}},
      {"field at the right edge", makeRect(1300, 700, 130, 68), {0, 0}, both, {1440 - 294 - 8, 470}},
      {"no screens", std::nullopt, {1430, 890}, {}, {1440 - 294 - 8, 890 - 224 - 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TargetList::placement(s, c.anchor, c.pointer, c.screens), (Rect{c.want, s}));
  }
  // Larger than the visible frame: the right and top limits win.
  const Rect tiny = makeRect(0, 0, 200, 100);
  // The pointer alone gives x = 50 - 40 = 10, which satisfies the left limit of 8, yet the right
  // limit of 200 - 572 - 8 = -380 overrides it.
  EXPECT_EQ(TargetList::placement({572, 420}, std::nullopt, {50, 50}, std::vector<FieldScreen>{{tiny, tiny}}).origin,
            (Point{200 - 572 - 8, 100 - 420 - 8}));
}

TEST(TargetList, LayoutFollowsTheColumnsAndTheTestOrigin) {
  Picker p;
  p.apps = {branch("A", [](const TargetList::Completion& done) { done(TargetList::numbered(rowsNamed(20, "a"))); })};
  p.list->open("h", makeRect(400, 700, 440, 68), std::nullopt, [](auto) {});
  EXPECT_EQ(p.panel->rect, (Rect{{400, 700 - 168 - 6}, {294, 168}}));
  p.list->activate(0, p.list->columns()[0].rows[0]);
  EXPECT_EQ(p.panel->rect.size, (Size{572, 420}));
  // Placement is redone from the same anchor when the size changes: as the height grows from 168
  // to 420 the origin drops, and the top edge stays 6 below the field.
  EXPECT_EQ(p.panel->rect.origin, (Point{400, 700 - 420 - 6}));
  p.list->key(TargetList::kDelete);
  EXPECT_EQ(p.panel->rect.size, (Size{294, 168}));

  // testOrigin is static and so outlives this test; it is reset right after the layout, before the
  // check. It also bypasses the screen limits, as the expected origin far outside the screen
  // shows.
  TargetList::testOrigin = Point{-20000, -20000};
  p.list->layout();
  TargetList::testOrigin.reset();
  EXPECT_EQ(p.panel->rect, (Rect{{-20000, -20000}, {294, 168}}));
}

}  // namespace
}  // namespace quindle::app
