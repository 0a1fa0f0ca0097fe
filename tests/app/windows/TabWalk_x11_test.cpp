// Each area of the real application's main window walked with Tab alone, as a user without a pointer
// walks it: keys go to the window through XTest, and after each one the accessibility bus says which
// control has the focus. Every control the area shows (buttons, switches, tabs, fields, a segmented picker
// and the colour tiles each as one stop) is reached, in the order they are seen: top to bottom, and left to
// right within a line. Then Return and Space act on the control Tab went to, the arrow keys move a
// segmented picker, and Up and Down go from history row to history row. In German and in English.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/model/History.h"
#include "app/theme/Palette.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/app/windows/TabWalk.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestDesktop;
using testsupport::WalkedElement;

using testsupport::focusAfter;
using testsupport::listed;
using testsupport::TabStop;

bool press(const TestDesktop& desktop, const std::string& window, const std::string& key) {
  return testsupport::pressKey(desktop, window, key);
}

// The texts of the two history rows.
const std::vector<std::string> kRowTexts = {"Ein kurzes Diktat.", "Ein zweites Diktat."};

// The text of the history row the focused control lies in (one of kRowTexts), or empty when the focus is in
// no row.
std::string rowWithFocus(const std::vector<WalkedElement>& all) {
  const auto focused =
      std::find_if(all.begin(), all.end(), [](const WalkedElement& e) { return e.showing && e.focused; });
  if (focused == all.end()) return {};
  // The list item whose part of the walk (itself and the deeper elements after it) holds the focused one.
  for (auto row = all.begin(); row <= focused; ++row) {
    if (row->role != "list item") continue;
    auto end = row + 1;
    while (end != all.end() && end->depth > row->depth) ++end;
    if (focused >= end) continue;
    for (auto in = row + 1; in != end; ++in) {
      for (const std::string& text : kRowTexts) {
        if (in->role == "label" && in->name.starts_with(text)) return text;
      }
    }
  }
  return {};
}

// The stops with the header's control for the small field under one name. The control is named by what a
// click on it does ("Kleine Leiste zeigen" while the field is down, "… ausblenden" while it is up), and the
// field comes up by itself for a few seconds soon after the start (here with the note that the model could
// not be downloaded, there being no hub): a round of Tab and the walk it is held against may meet it under
// either name, and it is one stop all the same.
std::vector<TabStop> fieldControlAsOne(std::vector<TabStop> stops, const testsupport::TestLanguage& lang) {
  const std::string hide = lang.t("Kleine Leiste ausblenden");
  const std::string show = lang.t("Kleine Leiste zeigen");
  for (TabStop& stop : stops) {
    if (stop.role == "push button" && stop.name == hide) stop.name = show;
  }
  return stops;
}

class TabWalk : public ::testing::TestWithParam<std::string> {};

TEST_P(TabWalk, EveryAreaIsWalkedInTheOrderItIsSeen) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const testsupport::TestLanguage lang = testsupport::testLanguage(GetParam());
  ASSERT_TRUE(lang.code == "de" || lang.table) << "no table for " << lang.code;
  testing::TempFolder folder{"tab_walk_" + lang.code};
  testsupport::AppHome home{folder.path()};
  home.writeDefaults(lang.defaults(R"({"mainTab": 0, "pressEnter": false, "hudLayout": "wide"})"));
  {
    const fs::path data = folder.path() / "data" / "Tarnwick";
    fs::create_directories(data);
    std::ofstream(data / "history.json") << encodeHistory(
        {History::Entry::make(kRowTexts[0], History::Kind::dictation),
         History::Entry::make(kRowTexts[1], History::Kind::dictation)});
  }
  auto extra = testsupport::onDesktop(desktop);
  extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  auto app = home.start({}, extra);
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  const int pid = app.pid();
  std::string window;
  const auto mapped = std::chrono::steady_clock::now() + 30s;
  while (window.empty() && std::chrono::steady_clock::now() < mapped) {
    const auto windows = testsupport::mainWindows(desktop, pid);
    if (windows.size() == 1) window = windows.front();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(window.empty()) << home.tail();
  ASSERT_TRUE(testsupport::xdotool(desktop, {"windowmove", window, "0", "0"}));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"windowactivate", "--sync", window}));
  ASSERT_TRUE(testsupport::becomesActive(desktop, window));

  for (const char* german : {"Diktieren", "Datei umwandeln", "Seiten", "Verlauf", "Einstellungen"}) {
    const std::string area = lang.t(german);
    SCOPED_TRACE(lang.code + ": " + area);
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, area, "page tab")) << home.tail();
    std::vector<WalkedElement> all;
    ASSERT_TRUE(testsupport::waitForWalk(
        desktop, pid,
        [&](const auto& walked) {
          const WalkedElement* tab = testsupport::find(walked, "page tab", area);
          return tab != nullptr && tab->selected;
        },
        &all));
    const std::vector<TabStop> seen = fieldControlAsOne(testsupport::stopsSeen(all, "Quindle"), lang);
    ASSERT_GE(seen.size(), 5u) << testsupport::describe(all);

    // Tab from wherever the focus is until the first stop comes round again, at most three times the stops.
    const testsupport::TabRound round = testsupport::tabRound(desktop, pid, window, 3 * seen.size() + 10);
    ASSERT_TRUE(round.failed.empty()) << round.failed;
    const std::vector<TabStop> walked = fieldControlAsOne(round.walked, lang);
    const std::vector<std::string> faults = testsupport::tabWalkFaults(seen, walked);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << "\nseen:\n"
                                << listed(seen) << "walked:\n"
                                << listed(walked);
    // A radio group is one stop, as "Form" and the hold key are: the colour tiles too.
    const auto tiles = testsupport::radioGroup(all, lang.t("Farbthema"));
    if (std::string(german) == "Einstellungen") EXPECT_EQ(tiles.size(), Palette::all().size()) << "the colour tiles";
    const auto tileStops = std::count_if(walked.begin(), walked.end(), [&](const TabStop& stop) {
      return std::any_of(tiles.begin(), tiles.end(),
                         [&](const WalkedElement* t) { return stop.role == t->role && stop.name == t->name; });
    });
    if (!tiles.empty()) EXPECT_EQ(tileStops, 1) << "the colour tiles' stops in\n" << listed(walked);
  }

  // Return and Space on the switch Tab went to: "Enter" turns on and off again.
  const std::string enter = lang.t("Enter");
  std::optional<WalkedElement> focus = testsupport::focusedElement(desktop, pid);
  for (int i = 0; i < 80 && !(focus && focus->role == "check box" && focus->name == enter); ++i) {
    ASSERT_TRUE(press(desktop, window, "Tab"));
    focus = focusAfter(desktop, pid, focus);
  }
  ASSERT_TRUE(focus && focus->name == enter) << "Tab never came to the Enter switch";
  const bool was = focus->checked;
  ASSERT_TRUE(press(desktop, window, "Return"));
  EXPECT_TRUE(testsupport::waitForWalk(desktop, pid, [&](const auto& all) {
    const WalkedElement* sw = testsupport::find(all, "check box", enter);
    return sw != nullptr && sw->checked != was;
  })) << "Return did not turn the switch";
  ASSERT_TRUE(press(desktop, window, "space"));
  EXPECT_TRUE(testsupport::waitForWalk(desktop, pid, [&](const auto& all) {
    const WalkedElement* sw = testsupport::find(all, "check box", enter);
    return sw != nullptr && sw->checked == was;
  })) << "Space did not turn the switch back";

  // The arrow keys move the segmented picker "Form" Tab went to, and the choice is stored.
  const std::string shape = lang.t("Form");
  for (int i = 0; i < 200 && !(focus && focus->role == "panel" && focus->name == shape); ++i) {
    ASSERT_TRUE(press(desktop, window, "Tab"));
    focus = focusAfter(desktop, pid, focus);
  }
  ASSERT_TRUE(focus && focus->name == shape) << "Tab never came to the picker \"Form\"";
  ASSERT_TRUE(press(desktop, window, "Right"));
  std::optional<platform::json::Value> stored;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    stored =
        platform::defaults::SettingsStore(folder.path() / "config" / "Tarnwick" / "defaults.json").object("hudLayout");
    if (stored == platform::json::Value("square")) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(stored, platform::json::Value("square"));

  // Down and Up go from history row to history row: Tab to the first row, Down to the one below it, Down
  // again stays on the last, Up back to the first. Staying shows no change of its own, so the control Down
  // left the focus on is proven by Tab and Shift+Tab after it: they come back to the last row's control
  // only from there.
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, lang.t("Verlauf"), "page tab")) << home.tail();
  std::string row;
  for (int i = 0; i < 80 && row.empty(); ++i) {
    ASSERT_TRUE(press(desktop, window, "Tab"));
    focus = focusAfter(desktop, pid, focus);
    row = rowWithFocus(testsupport::walkApplication(desktop, pid));
  }
  ASSERT_FALSE(row.empty()) << "Tab never came to a history row";
  const std::string other = row == kRowTexts[0] ? kRowTexts[1] : kRowTexts[0];
  const auto focusIn = [&](const char* key, const std::string& to) {
    std::vector<WalkedElement> all;
    EXPECT_TRUE(testsupport::waitForWalk(
        desktop, pid, [&](const auto& walked) { return rowWithFocus(walked) == to; }, &all))
        << key << " did not bring the focus to the row \"" << to << "\" (it is in \"" << rowWithFocus(all) << "\")\n"
        << testsupport::describe(all);
  };
  ASSERT_TRUE(press(desktop, window, "Down"));
  focusIn("Down", other);
  const std::optional<WalkedElement> last = testsupport::focusedElement(desktop, pid);
  ASSERT_TRUE(last.has_value());
  const auto same = [](const std::optional<WalkedElement>& a, const WalkedElement& b) {
    return a && a->role == b.role && a->name == b.name && a->x == b.x && a->y == b.y;
  };
  ASSERT_TRUE(press(desktop, window, "Down"));
  ASSERT_TRUE(press(desktop, window, "Tab"));
  std::optional<WalkedElement> now;
  const auto moved = std::chrono::steady_clock::now() + 30s;
  do {
    now = focusAfter(desktop, pid, last);
  } while (same(now, *last) && std::chrono::steady_clock::now() < moved);
  ASSERT_FALSE(same(now, *last)) << "Tab after Down on the last row did not move the focus";
  ASSERT_TRUE(press(desktop, window, "shift+Tab"));
  const auto back = std::chrono::steady_clock::now() + 30s;
  do {
    now = focusAfter(desktop, pid, now);
  } while (!same(now, *last) && std::chrono::steady_clock::now() < back);
  EXPECT_TRUE(same(now, *last)) << "Down on the last row did not stay there: Tab and Shift+Tab after it came to "
                                << (now ? now->role + " \"" + now->name + "\"" : std::string("nothing"))
                                << " instead of " << last->role << " \"" << last->name << "\"";
  ASSERT_TRUE(press(desktop, window, "Up"));
  focusIn("Up", row);

  EXPECT_TRUE(app.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Languages, TabWalk, ::testing::ValuesIn(testsupport::kTestLanguages));

}  // namespace
}  // namespace quindle::app
