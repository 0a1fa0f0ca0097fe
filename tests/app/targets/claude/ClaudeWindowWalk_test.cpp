/*
 * Runs the search for the session title in the app's window on a tree of fake elements, with a
 * clock that moves only by requests and sleeps. titleInFront gets the fake application, the known
 * titles and the clock's timing, and returns a title with a note on how it was found. The cases
 * follow its ways to decide: the window title, then texts in a band at the top, then a single
 * marked name. The remaining tests cover its limits and the second look for a missing window.
 */
#include "app/targets/claude/ClaudeWindowWalk.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace atspi = quindle::platform::desktop::atspi;
namespace Walk = quindle::app::ClaudeWindowWalk;
using namespace std::chrono_literals;

namespace {

// A tree of fake elements on a clock that moves one millisecond per request.
struct FakeClock {
  Walk::Clock::time_point now{};
  std::vector<Walk::Clock::duration> sleeps;
  // Both functions hold this, so the clock must outlive the walk that uses them. A sleep is
  // recorded and moves the time on at once, so no test really waits.
  [[nodiscard]] Walk::Timing timing() {
    return {[this] { return now; },
            [this](Walk::Clock::duration d) {
              sleeps.push_back(d);
              now += d;
            }};
  }
};

struct Node {
  // Present but blank by default; reset to nullopt, it stands for an element that cannot be read.
  std::optional<atspi::ElementAttributes> attributes = atspi::ElementAttributes{};
  std::vector<std::shared_ptr<Node>> children;
};
using NodePtr = std::shared_ptr<Node>;

class FakeElement : public atspi::Element {
 public:
  FakeElement(NodePtr node, FakeClock& clock) : node_(std::move(node)), clock_(clock) {}
  // The only request that costs time, 1 ms; children() is free. The figures in the budget test
  // rest on this.
  std::optional<atspi::ElementAttributes> read(std::chrono::milliseconds) override {
    clock_.now += 1ms;
    return node_->attributes;
  }
  // Makes new wrappers at each call around the same shared nodes, so the caller owns the elements
  // while the tree stays whole.
  std::vector<std::unique_ptr<atspi::Element>> children(std::chrono::milliseconds) override {
    std::vector<std::unique_ptr<atspi::Element>> out;
    for (const auto& child : node_->children) out.push_back(std::make_unique<FakeElement>(child, clock_));
    return out;
  }

 private:
  NodePtr node_;
  FakeClock& clock_;
};

class FakeApp : public atspi::Application {
 public:
  FakeApp(NodePtr window, FakeClock& clock) : window_(std::move(window)), clock_(clock) {}
  atspi::WindowOrError focusedWindow() override {
    ++focusedAsks;
    // Gives the error code 3 until more than windowLateBy requests have come: with 1, the first
    // fails and the second finds the window. Without a window it fails however often it is asked.
    if (!window_ || focusedAsks <= windowLateBy) return 3;
    return std::make_unique<FakeElement>(window_, clock_);
  }
  // This and windows() offer nothing, so focusedWindow() is the only way to a window here.
  atspi::WindowOrError mainWindow() override { return 3; }
  std::vector<std::unique_ptr<atspi::Element>> windows() override { return {}; }
  int focusedAsks = 0;
  int windowLateBy = 0;

 private:
  NodePtr window_;
  FakeClock& clock_;
};

NodePtr text(std::string title, std::optional<atspi::Point> at = std::nullopt) {
  auto node = std::make_shared<Node>();
  node->attributes->title = std::move(title);
  node->attributes->position = at;
  return node;
}

NodePtr group(std::vector<NodePtr> children, bool selected = false, std::optional<std::string> current = {}) {
  auto node = std::make_shared<Node>();
  node->attributes->selected = selected;
  node->attributes->ariaCurrent = std::move(current);
  node->children = std::move(children);
  return node;
}

// The window's top edge is at y = 50, the value from which the header positions in the tests are
// reckoned. The default title "Claude" is not a known session, so it decides nothing and the walk
// goes on into the children.
NodePtr windowNode(std::vector<NodePtr> children, std::optional<std::string> title = "Claude") {
  auto node = group(std::move(children));
  node->attributes->title = std::move(title);
  node->attributes->position = atspi::Point{100, 50};
  return node;
}

// The transparent comparison std::less<> allows a look-up by string_view without building a
// string.
const std::set<std::string, std::less<>> kKnown = {"Projekt X", "Refactor", "Docs", "Tests"};

}  // namespace

TEST(ClaudeWindowWalk, TheWindowTitleWithASuffixDecidesAtOnce) {
  struct Case {
    const char* windowTitle;
    std::optional<std::string> want;
  };
  // The dash may be an em dash, a hyphen or an en dash, and the spaces before it are dropped. What
  // is left must be a known title: "Unknown" is not, and "Claude Code" alone has no title before
  // it.
  const Case cases[] = {
      {"Projekt X \xE2\x80\x94 Claude Code", "Projekt X"},
      {"Projekt X   - Claude", "Projekt X"},
      {"Projekt X \xE2\x80\x93 Claude Code", "Projekt X"},
      {"Unknown - Claude Code", std::nullopt},
      {"Claude Code", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windowTitle);
    FakeClock clock;
    FakeApp app(windowNode({}, c.windowTitle), clock);
    const auto result = Walk::titleInFront(app, kKnown, clock.timing());
    EXPECT_EQ(result.title, c.want);
    if (c.want) {
      EXPECT_EQ(result.note, std::string("Fenstertitel: ") + c.windowTitle + " \xE2\x86\x92 aus dem Fenstertitel");
    }
  }
}

TEST(ClaudeWindowWalk, DecidesByTheHeaderBandThenByOneMarkedName) {
  struct Case {
    const char* name;
    NodePtr window;
    std::optional<std::string> want;
    // Only the end of the note is compared, since it starts with the element count and the time
    // taken.
    std::string noteEnd;
  };
  // A header text lies from the window's top at y = 50 down to 121; 49 and 122 are already
  // outside. Among the known titles there, the smallest x wins: "Docs" at 150 before "Refactor" at
  // 400, though the note keeps the order of the tree. In the case with nested groups, "Docs" is
  // six levels below the selected group, one too many to be marked, yet it still counts as a name
  // in the window. The unreadable group holds a "Docs" that would otherwise be in the header.
  const Case cases[] = {
      {"leftmost header candidate wins",
       windowNode({text("Refactor", atspi::Point{400, 60}), text("Docs", atspi::Point{150, 121}),
                   group({text("Projekt X", atspi::Point{130, 130})}, true)}),
       "Docs", "Kopf: Claude / Refactor / Docs, markiert: Projekt X, Namen im Fenster: 3 \xE2\x86\x92 aus dem Kopf"},
      {"below the band and above the window are no header",
       windowNode({text("Refactor", atspi::Point{400, 122}), text("Docs", atspi::Point{150, 49}),
                   group({group({text("Tests")})}, true)}),
       "Tests", "Kopf: Claude, markiert: Tests, Namen im Fenster: 3 \xE2\x86\x92 markierte Zeile"},
      {"aria-current marks a row, \"false\" does not",
       windowNode({group({text("Docs")}, false, "page"), group({text("Refactor")}, false, "false")}), "Docs",
       "markiert: Docs, Namen im Fenster: 2 \xE2\x86\x92 markierte Zeile"},
      {"two marked names decide nothing", windowNode({group({text("Docs")}, true), group({text("Refactor")}, true)}),
       std::nullopt, "markiert: Docs / Refactor, Namen im Fenster: 2"},
      {"more than five levels below a selection is not marked",
       windowNode({group({group({group({group({group({group({text("Docs")})})})})})}, true)}), std::nullopt,
       "markiert: , Namen im Fenster: 1"},
      {"an unreadable element is skipped, its children too", windowNode({[] {
         auto unreadable = group({text("Docs", atspi::Point{110, 60})}, true);
         unreadable->attributes.reset();
         return unreadable;
       }()}),
       std::nullopt, "markiert: , Namen im Fenster: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeApp app(c.window, clock);
    const auto result = Walk::titleInFront(app, kKnown, clock.timing());
    EXPECT_EQ(result.title, c.want);
    EXPECT_TRUE(result.note.ends_with(c.noteEnd)) << result.note;
  }
}

TEST(ClaudeWindowWalk, HeaderTextsForTheNoteAreFewShortAndDistinct) {
  std::vector<NodePtr> header;
  // The twelve texts run from h0 to h9 and then repeat h0 and h1. All are in the header band, and
  // none is a known title, so the walk cannot decide early.
  for (int i = 0; i < 12; ++i) header.push_back(text("h" + std::to_string(i % 10), atspi::Point{100.0 + i, 60}));
  header.insert(header.begin(), text(std::string(60, 'x'), atspi::Point{100, 60}));
  // In front of them stand a text of white space and one of 60 characters, which the note leaves
  // out. "Claude" and h0 to h6 then make eight entries, and the rest is cut.
  header.insert(header.begin(), text("  \n ", atspi::Point{100, 60}));
  FakeClock clock;
  FakeApp app(windowNode(std::move(header)), clock);
  const auto result = Walk::titleInFront(app, kKnown, clock.timing());
  EXPECT_EQ(result.title, std::nullopt);
  EXPECT_NE(result.note.find("Kopf: Claude / h0 / h1 / h2 / h3 / h4 / h5 / h6, markiert"), std::string::npos)
      << result.note;
}

TEST(ClaudeWindowWalk, TheWalkStopsAtSixThousandElementsAndAtItsBudget) {
  std::vector<NodePtr> many;
  for (int i = 0; i < 7000; ++i) many.push_back(text("row"));
  // The known title is the last of 7001 children and lies in the header band, so a walk that got
  // that far would return it.
  many.push_back(text("Docs", atspi::Point{110, 60}));
  {
    // Free reads: only the element cap ends the walk, before the known title at the end.
    FakeClock clock;
    auto timing = clock.timing();
    // Replaces the fake clock by one that stands still: the reads still move clock.now, but the
    // walk does not see it.
    timing.now = [] { return Walk::Clock::time_point{}; };
    FakeApp app(windowNode(many), clock);
    const auto result = Walk::titleInFront(app, kKnown, timing);
    EXPECT_EQ(result.title, std::nullopt);
    EXPECT_TRUE(result.note.starts_with("6000 Elemente, 0 ms")) << result.note;
  }
  {
    // One millisecond a request: the budget of 0.8 s ends it after the window's title and 799 elements.
    FakeClock clock;
    FakeApp app(windowNode(many), clock);
    const auto result = Walk::titleInFront(app, kKnown, clock.timing());
    EXPECT_EQ(result.title, std::nullopt);
    // One read for the window and 799 for elements, at 1 ms each, make the 800 ms.
    EXPECT_TRUE(result.note.starts_with("799 Elemente, 800 ms")) << result.note;
  }
}

TEST(ClaudeWindowWalk, AMissingWindowIsLookedForOnceMoreAfterAPause) {
  {
    FakeClock clock;
    FakeApp app(nullptr, clock);
    const auto result = Walk::titleInFront(app, kKnown, clock.timing());
    EXPECT_EQ(result.title, std::nullopt);
    EXPECT_EQ(result.note, "kein Fenster (AX 3)");
    // Comparing the whole list shows that there was exactly one pause, and so no third look. The 3
    // in the note is the code FakeApp returned.
    EXPECT_EQ(clock.sleeps, std::vector<Walk::Clock::duration>{Walk::kSecondLookPause});
  }
  {
    FakeClock clock;
    FakeApp app(windowNode({}, "Docs - Claude Code"), clock);
    // The first request fails and the one after the pause succeeds, so the title is found at the
    // cost of a single sleep.
    app.windowLateBy = 1;
    const auto result = Walk::titleInFront(app, kKnown, clock.timing());
    EXPECT_EQ(result.title, "Docs");
    EXPECT_EQ(clock.sleeps.size(), 1u);
  }
}
