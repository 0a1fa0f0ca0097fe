/*
 * Drives a PickerView without a window: the tests feed it pointer positions, clicks and scroll
 * steps, then read back the description it produces, the columns of the TargetList behind it and
 * the targets picked. A Fixture ties these together: the list fetches its first column from the
 * fixture's rows, the view is built on the list, and a pick comes back through the callback given
 * to open. Delays run on a virtual clock, so hovering costs no real time and its limit can be
 * tested closely. Element frames count y from the bottom and pointer positions from the top, so
 * heights are flipped between the two.
 */
#include "app/picker/PickerView.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/KeyNames.h"
#include "app/base/VirtualScheduler.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/picker/FakePickerPanel.h"

namespace quindle::app {
namespace {

using Row = TargetList::Row;
using Rows = TargetList::Rows;

Row leaf(std::string title) {
  Row row;
  row.title = std::move(title);
  DictationTarget target;
  // Copied from the row, since title has already been moved from. Row title and picked name are
  // therefore equal, which lets the tests check a pick by its title.
  target.appName = row.title;
  row.kind = TargetList::Leaf{target};
  return row;
}

// Titles count from 1 while row ids count from 0: "Zeile 1" is row.0.
Rows leaves(int count) {
  Rows rows;
  for (int i = 1; i <= count; ++i) rows.push_back(leaf("Zeile " + std::to_string(i)));
  return TargetList::numbered(std::move(rows));
}

using Panel = testing_picker::FakePickerPanel;

// A picker whose first column holds `apps`, opened, with its view on a virtual clock.
struct Fixture {
  explicit Fixture(Rows apps) : first(std::move(apps)) {
    TargetList::Desktop desktop;
    desktop.makePanel = [](TargetList&) { return std::make_unique<Panel>(); };
    // The callback captures this, so a Fixture has to stay where it was built. The cursor row is
    // added behind the applications: with two of them it is row 2.
    list = std::make_unique<TargetList>(std::move(desktop), [this](const auto& current) {
      return TargetList::numbered(first, TargetList::cursorRow(!current.has_value()));
    });
    // The list is opened before the view is made, so the view starts on a filled first column. A
    // pick without a target is the cursor row and is recorded as "Cursor".
    list->open("Wohin?", std::nullopt, std::nullopt,
               [this](std::optional<DictationTarget> t) { picked.push_back(t ? t->appName : "Cursor"); });
    view = std::make_unique<PickerView>(*list, clock, measurer);
  }

  // The pointer leads into the stored description and holds only until the next find or middleOf,
  // which replaces it. Tests that compare several elements keep a description of their own.
  [[nodiscard]] const FieldElement* find(const std::string& id) const {
    description = view->describe();
    return description.field.find(id);
  }
  // The middle of an element in the top-down points the pointer is given in.
  [[nodiscard]] Point middleOf(const std::string& id) const {
    const FieldElement* e = find(id);
    EXPECT_NE(e, nullptr) << id;
    if (e == nullptr) return {};
    // With a panel 100 high and a row centred at y 70 from the bottom, the pointer goes to 30 from
    // the top.
    return {e->frame.midX(), description.field.size.height - e->frame.midY()};
  }

  Rows first;
  // The view is built on the clock, the measurer and the list, so they stand before it and are
  // destroyed after it.
  VirtualScheduler clock;
  FixedWidthMeasurer measurer;
  std::unique_ptr<TargetList> list;
  std::unique_ptr<PickerView> view;
  std::vector<std::string> picked;
  mutable PickerDescription description;
};

Row branch(std::string title, Rows children) {
  Row row;
  row.title = std::move(title);
  // Answers at once, within the call that asks for the children, so the new column is filled as
  // soon as the branch opens.
  row.kind = TargetList::Branch{[children](const TargetList::Completion& done) { done(children); }};
  return row;
}

// The cases sit on both sides of the limit: 350 ms opens the branch, 340 ms does not. The second
// after leaving shows that the time already rested is dropped and not resumed elsewhere.
TEST(PickerView, HoverOpensAClosedBranchAfterItsDelay) {
  struct Case {
    const char* name;
    int restMs;  // on the branch row, before the pointer leaves it
    int thenMs;  // elsewhere afterwards
    bool opens;
  };
  const Case cases[] = {
      {"rests 0.35 s", 350, 0, true},
      {"rests 0.34 s, then waits outside", 340, 1000, false},
      {"leaves after 0.1 s", 100, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({branch("Editor", leaves(2)), leaf("Fenster")});
    ASSERT_TRUE(f.view->pointerMoved(f.middleOf("column.0.row.0")));
    f.clock.advance(std::chrono::milliseconds(c.restMs));
    if (!c.opens) {
      // Checked before the pointer leaves as well, so an opening that came too early is not
      // mistaken for one that came after leaving.
      EXPECT_EQ(f.list->columns().size(), 1u);
      f.view->pointerMoved(f.middleOf("column.0.row.1"));  // onto a leaf: nothing is scheduled there
      EXPECT_FALSE(f.view->hoverPending());
      f.clock.advance(std::chrono::milliseconds(c.thenMs));
    }
    EXPECT_EQ(f.list->columns().size(), c.opens ? 2u : 1u);
  }

  // Resting on the open branch schedules nothing; leaving the panel cancels a pending opening.
  Fixture f({branch("Editor", leaves(2)), branch("Andere", leaves(3))});
  f.view->click(f.middleOf("column.0.row.0"));
  ASSERT_EQ(f.list->columns().size(), 2u);
  f.view->pointerMoved(f.middleOf("column.0.row.0"));
  EXPECT_FALSE(f.view->hoverPending());
  f.view->pointerMoved(f.middleOf("column.0.row.1"));
  EXPECT_TRUE(f.view->hoverPending());
  f.view->pointerLeft();
  f.clock.advance(seconds(1));
  // Had the opening of "Andere" survived the pointer leaving, its column would stand here in place
  // of "Editor".
  EXPECT_EQ(f.list->columns()[1].title, "Editor");
}

// What a change of hover adds to or takes from the description lies inside the area it reports, so the
// panel may paint that area alone; scrolling reports the whole panel.
TEST(PickerView, HoverReportsTheAreaItChanges) {
  Fixture f({leaf("Editor"), leaf("Viewer"), leaf("Mail"), leaf("Notizen")});
  std::vector<std::optional<Rect>> reports;
  f.view->onChange = [&](std::optional<Rect> area) { reports.push_back(area); };
  auto ids = [&] {
    std::map<std::string, Rect> out;
    // Flipped to count from the top, as the reported area does, so that the two can be compared
    // directly.
    for (const auto& e : f.view->describe().field.elements) out[e.id] = flipRect(e.frame, f.list->size().height);
    return out;
  };
  const Point moves[] = {f.middleOf("column.0.row.0"), f.middleOf("column.0.row.1"), f.middleOf("column.0.row.2")};
  for (const Point to : moves) {
    const auto before = ids();
    reports.clear();
    ASSERT_TRUE(f.view->pointerMoved(to));
    // One move gives exactly one report: the row left and the row entered share a single area.
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].has_value());
    const Rect area = *reports[0];
    const auto after = ids();
    // Looks both ways: elements of before that are gone or moved, and elements of after that are
    // new or moved. One with the same id and frame on both sides counts as unchanged.
    for (const auto* side : {&before, &after}) {
      const auto& other = side == &before ? after : before;
      for (const auto& [id, frame] : *side) {
        if (other.count(id) != 0 && other.at(id) == frame) continue;
        SCOPED_TRACE(id);
        EXPECT_GE(frame.minX(), area.minX());
        EXPECT_GE(frame.minY(), area.minY());
        EXPECT_LE(frame.maxX(), area.maxX());
        EXPECT_LE(frame.maxY(), area.maxY());
      }
    }
    EXPECT_LE(area.size.height, 2 * TargetList::kRowHeight) << "two neighbouring rows at most";
  }
  reports.clear();
  EXPECT_TRUE(f.view->pointerLeft());
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].has_value());
  // Only the last hovered row changes when the pointer leaves, so the area is one row high and not
  // two.
  EXPECT_EQ(reports[0]->size.height, TargetList::kRowHeight);

  Fixture many(leaves(40));
  std::vector<std::optional<Rect>> scrolled;
  many.view->onChange = [&](std::optional<Rect> area) { scrolled.push_back(area); };
  ASSERT_TRUE(many.view->scroll(many.middleOf("column.0.row.0"), 3));
  ASSERT_EQ(scrolled.size(), 1u);
  EXPECT_FALSE(scrolled[0].has_value());
}

TEST(PickerView, HoverOfAVanishedRowOpensNothing) {
  Fixture f({branch("Editor", {branch("Tief", leaves(1))}), leaf("x")});
  f.view->click(f.middleOf("column.0.row.0"));
  // The pointer now waits on "Tief" in the second column, so the pending opening refers to a row
  // that the delete key is about to remove.
  f.view->pointerMoved(f.middleOf("column.1.row.0"));
  EXPECT_TRUE(f.view->hoverPending());
  f.list->key(TargetList::kDelete);  // the second column goes before the delay ends
  f.clock.advance(seconds(1));
  EXPECT_EQ(f.list->columns().size(), 1u);
}

TEST(PickerView, FirstClickActsOnTheRowUnderThePointer) {
  Fixture f({leaf("Editor"), leaf("Viewer")});
  EXPECT_TRUE(f.view->click(f.middleOf("column.0.row.1")));
  EXPECT_EQ(f.picked, std::vector<std::string>{"Viewer"});
  EXPECT_FALSE(f.list->isOpen());
  EXPECT_FALSE(f.view->click({2, 2}));  // the panel's corner holds no row
}

// Twelve rows are the most shown at once, counting the cursor row. 11 applications make 12 rows
// and fit; 12 make 13 and scroll, still showing 12.
TEST(PickerView, ScrollAreaFromThirteenRows) {
  for (int count : {11, 12, 40}) {
    SCOPED_TRACE(count);
    Fixture f(leaves(count));
    const bool scrolls = count + 1 >= 13;  // the cursor row comes below the applications
    EXPECT_EQ(f.view->scrolls(0), scrolls);
    EXPECT_EQ(f.find("column.0.scroller") != nullptr, scrolls);
    const auto total = static_cast<std::size_t>(count) + 1;
    const std::size_t shown = f.view->visibleRows(0);
    EXPECT_EQ(shown, scrolls ? 12u : total);
    // Every shown row lies inside the panel.
    for (std::size_t i = 0; i < shown; ++i) {
      const FieldElement* row = f.find("column.0.row." + std::to_string(i));
      ASSERT_NE(row, nullptr) << i;
      EXPECT_GE(row->frame.minY(), 0) << i;
    }
    // Row ids count from 0, so this is the first row beyond the shown ones; with 40 applications
    // row.12 exists in the list but is left out of the description.
    EXPECT_EQ(f.find("column.0.row." + std::to_string(shown)), nullptr);
    if (!scrolls) continue;
    // Scrolling past the end stops at the last row, which can then be clicked.
    const Point inside = f.middleOf("column.0.row.0");
    EXPECT_TRUE(f.view->scroll(inside, 1000));
    // With 40 applications there are 41 rows and 12 shown, so the first one is 41 - 12 = 29. A
    // further step moves nothing and returns false.
    EXPECT_EQ(f.view->firstRow(0), total - shown);
    EXPECT_FALSE(f.view->scroll(inside, 1));
    // A row keeps its index in the whole list when scrolled, so the last of 41 is row.40 whatever
    // its place on the panel.
    f.view->click(f.middleOf("column.0.row." + std::to_string(total - 1)));
    EXPECT_EQ(f.picked, std::vector<std::string>{"Cursor"});
  }
}

// Row 0 is both current and a branch, so it carries check and chevron together; row 1 is a plain
// leaf and has neither.
TEST(PickerView, RowParts) {
  Row current = branch("Claude", leaves(1));
  current.current = true;
  // Distinct words at both ends show that the cut falls in the middle: start and end of the title
  // both have to survive.
  std::string longTitle = "Anfang";
  longTitle += std::string(10000, 'x');
  longTitle += "Ende";
  Fixture f({current, leaf(longTitle)});
  const auto d = f.view->describe();
  const FieldElement* check = d.field.find("column.0.row.0.check");
  const FieldElement* chevron = d.field.find("column.0.row.0.chevron");
  const FieldElement* number = d.field.find("column.0.row.0.number");
  ASSERT_TRUE(check && chevron && number);
  EXPECT_LT(check->frame.maxX(), chevron->frame.minX());
  EXPECT_LT(chevron->frame.maxX(), number->frame.minX());
  EXPECT_EQ(d.field.find("column.0.row.0.title")->font.weight, PaintedFontWeight::semibold);

  const FieldElement* title = d.field.find("column.0.row.1.title");
  ASSERT_NE(title, nullptr);
  const std::string shown = title->text();
  EXPECT_TRUE(title->truncated);
  EXPECT_EQ(shown.rfind("Anfang", 0), 0u);
  EXPECT_EQ(shown.substr(shown.size() - 4), "Ende");
  EXPECT_NE(shown.find("…"), std::string::npos);
  EXPECT_LT(title->frame.maxX(), d.field.find("column.0.row.1.number")->frame.minX());
  EXPECT_EQ(d.field.find("column.0.row.1.check"), nullptr);
  EXPECT_EQ(d.field.find("column.0.row.1.chevron"), nullptr);

  // The cursor row: its symbol in the accent and the digit 0.
  const FieldElement* cursor = d.field.find("column.0.row.2.symbol");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->symbol, "input-mouse-click");
  EXPECT_EQ(cursor->color, FieldColor::dorv);
  EXPECT_EQ(d.field.find("column.0.row.2.number.text")->text(), "0");
}

TEST(PickerView, ActiveColumnAndNotes) {
  // Keeps the completions without calling them, which holds the column in its reading state.
  // Declared before the fixture because the branch refers to it.
  std::vector<std::function<void(Rows)>> pending;
  Row slow;
  slow.title = "Langsam";
  slow.kind = TargetList::Branch{[&](TargetList::Completion done) { pending.push_back(std::move(done)); }};
  Fixture f({slow, branch("Leer", {})});
  f.view->click(f.middleOf("column.0.row.0"));
  auto d = f.view->describe();
  const FieldElement* inactive = d.field.find("column.0");
  const FieldElement* active = d.field.find("column.1");
  ASSERT_TRUE(inactive && active);
  EXPECT_EQ(active->fill, FieldColor::card);
  EXPECT_EQ(active->fillOpacity, 1);
  EXPECT_EQ(active->stroke, FieldColor::dorv);
  EXPECT_EQ(active->strokeOpacity, 0.35);
  EXPECT_EQ(inactive->fillOpacity, 0.5);
  EXPECT_EQ(inactive->stroke, FieldColor::line);
  EXPECT_EQ(d.field.find("column.1.title")->color, FieldColor::dorvText);
  EXPECT_EQ(d.field.find("column.0.title")->color, FieldColor::muted);
  EXPECT_EQ(d.field.find("column.1.title")->text(), "LANGSAM");
  EXPECT_EQ(d.field.find("column.1.note")->text(), "Wird gelesen …");
  EXPECT_NE(d.field.find("column.1.progress"), nullptr);
  EXPECT_NE(d.field.find("column.0.row.0.highlight"), nullptr);  // the open branch

  // The second branch answers at once with no rows, so its column replaces the waiting one and
  // shows the empty note without a progress element.
  f.view->click(f.middleOf("column.0.row.1"));
  // Replaces the description that inactive and active point into; neither may be used from here
  // on.
  d = f.view->describe();
  EXPECT_EQ(d.field.find("column.1.note")->text(), "Nichts offen");
  EXPECT_EQ(d.field.find("column.1.progress"), nullptr);
}

TEST(PickerView, HeaderAndIcons) {
  Row withIcon = branch("Mit Bild", {});
  withIcon.icon = TargetIcon{1, 1, std::make_shared<const std::vector<std::uint32_t>>(1, 0xFF0000FFu), {}};
  Fixture f({withIcon});
  f.view->click(f.middleOf("column.0.row.0"));  // two columns leave the header room for the whole question
  const auto d = f.view->describe();
  EXPECT_EQ(d.field.size, f.list->size());
  EXPECT_EQ(d.field.find("header.text")->text(), "Wohin?");
  EXPECT_EQ(d.field.find("header.symbol")->symbol, "scope");
  EXPECT_EQ(d.field.find("header.hint.0")->text(), "Zahl wählt");
  EXPECT_EQ(d.field.find("header.hint.1.text")->text(), "⌫");
  EXPECT_EQ(d.field.find("header.hint.3.text")->text(), KeyNames::escapeCap());
  // Icons come in a list of their own, apart from the field's elements. The picture is 1 by 1 but
  // its frame is 18 by 18, so the frame does not follow the picture's size.
  ASSERT_EQ(d.icons.size(), 1u);
  EXPECT_EQ(d.icons[0].frame.size, (Size{18, 18}));
  EXPECT_EQ(d.field.find("column.0.row.0.symbol"), nullptr);  // the icon stands in the symbol's place
}

}  // namespace
}  // namespace quindle::app
