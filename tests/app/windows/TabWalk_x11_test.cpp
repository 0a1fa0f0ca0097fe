// Each area of the real application's main window walked with Tab alone, as a user without a pointer
// walks it: keys go to the window through XTest, and after each one the accessibility bus says which
// control has the focus. Every control the area shows (buttons, switches, tabs, fields, a segmented picker
// as one stop) is reached, in the order they are seen: top to bottom, and left to right within a line.
// Then Return and Space act on the control Tab went to, and the arrow keys move a segmented picker.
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
#include "platform/foundation/defaults/UserDefaults.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestDesktop;
using testsupport::WalkedElement;

// The roles of the controls Tab stops at; a focusable group (a segmented picker) is one stop too.
const std::set<std::string> kControls = {"push button", "check box", "radio button", "page tab",
                                         "combo box",   "text",      "entry",        "toggle button"};

struct Stop {
  std::string role;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  [[nodiscard]] std::string key() const { return role + " \"" + name + "\""; }
};

// The Tab stops a walk shows inside the main window's frame, in the order they are seen: sorted by their
// tops, a stop joins a line when its middle lies within the height of each stop of the line and theirs
// within its own, and each line reads from left to right.
std::vector<Stop> stopsSeen(const std::vector<WalkedElement>& all) {
  const WalkedElement* frame = nullptr;
  for (const WalkedElement& e : all) {
    if (e.showing && e.role == "frame" && e.name == "Quindle") {
      frame = &e;
      break;
    }
  }
  std::vector<Stop> stops;
  if (frame == nullptr) return stops;
  const std::size_t from = static_cast<std::size_t>(frame - all.data());
  for (std::size_t i = from + 1; i < all.size() && all[i].depth > frame->depth; ++i) {
    const WalkedElement& e = all[i];
    if (!e.showing || !e.focusable || !e.enabled || e.width <= 0 || e.height <= 0) continue;
    if (!kControls.contains(e.role) && e.role != "panel") continue;
    // Within the window's frame: a part scrolled out of the view is reached by Tab too, but not seen.
    if (e.y < frame->y || e.y + e.height > frame->y + frame->height) continue;
    stops.push_back({e.role, e.name, e.x, e.y, e.width, e.height});
  }
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.y < b.y; });
  const auto within = [](const Stop& s, const Stop& in) {
    const int middle = s.y + s.height / 2;
    return middle >= in.y && middle < in.y + in.height;
  };
  std::vector<std::vector<Stop>> lines;
  for (const Stop& s : stops) {
    const bool joins = !lines.empty() && std::all_of(lines.back().begin(), lines.back().end(),
                                                     [&](const Stop& m) { return within(s, m) && within(m, s); });
    if (!joins) lines.emplace_back();
    lines.back().push_back(s);
  }
  std::vector<Stop> out;
  for (auto& line : lines) {
    std::stable_sort(line.begin(), line.end(), [](const Stop& a, const Stop& b) { return a.x < b.x; });
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

bool press(const TestDesktop& desktop, const std::string& window, const std::string& key) {
  return testsupport::xdotool(desktop, {"key", "--window", window, key});
}

// The focused control after a key, once the bus says it moved from `before` (or after two seconds, the
// same one).
std::optional<WalkedElement> focusAfter(const TestDesktop& desktop, int pid,
                                        const std::optional<WalkedElement>& before) {
  const auto until = std::chrono::steady_clock::now() + 2s;
  std::optional<WalkedElement> now;
  do {
    now = testsupport::focusedElement(desktop, pid);
    if (now && (!before || now->role != before->role || now->name != before->name || now->x != before->x ||
                now->y != before->y)) {
      return now;
    }
    std::this_thread::sleep_for(30ms);
  } while (std::chrono::steady_clock::now() < until);
  return now;
}

std::string listed(const std::vector<Stop>& stops) {
  std::string out;
  for (const Stop& s : stops) out += "  " + s.key() + " at " + std::to_string(s.x) + "," + std::to_string(s.y) + "\n";
  return out;
}

TEST(TabWalk, EveryAreaIsWalkedInTheOrderItIsSeen) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"tab_walk"};
  testsupport::AppHome home{folder.path()};
  home.writeDefaults(R"({"mainTab": 0, "pressEnter": false, "hudLayout": "wide"})");
  {
    const fs::path data = folder.path() / "data" / "Tarnwick";
    fs::create_directories(data);
    std::ofstream(data / "history.json") << encodeHistory(
        {History::Entry::make("Ein kurzes Diktat.", History::Kind::dictation)});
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

  for (const char* area : {"Diktieren", "Datei umwandeln", "Seiten", "Verlauf", "Einstellungen"}) {
    SCOPED_TRACE(area);
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, area, "page tab")) << home.tail();
    std::vector<WalkedElement> all;
    ASSERT_TRUE(testsupport::waitForWalk(
        desktop, pid,
        [&](const auto& walked) {
          const WalkedElement* tab = testsupport::find(walked, "page tab", area);
          return tab != nullptr && tab->selected;
        },
        &all));
    const std::vector<Stop> seen = stopsSeen(all);
    ASSERT_GE(seen.size(), 5u) << testsupport::describe(all);

    // Tab from wherever the focus is until the first stop comes round again, at most three times the stops.
    std::vector<Stop> walked;
    std::optional<WalkedElement> focus = testsupport::focusedElement(desktop, pid);
    std::set<std::string> reached;
    for (std::size_t i = 0; i < 3 * seen.size() + 10; ++i) {
      ASSERT_TRUE(press(desktop, window, "Tab"));
      focus = focusAfter(desktop, pid, focus);
      ASSERT_TRUE(focus.has_value()) << "nothing has the focus after Tab " << i + 1;
      const Stop stop{focus->role, focus->name, focus->x, focus->y, focus->width, focus->height};
      // Round again (a scrolled area shows the stop elsewhere than it was).
      if (!walked.empty() && stop.key() == walked.front().key()) break;
      walked.push_back(stop);
      reached.insert(stop.key());
    }
    // Every stop seen was reached.
    for (const Stop& s : seen)
      EXPECT_TRUE(reached.contains(s.key())) << s.key() << " never had the focus\n" << listed(walked);
    // In the order they are seen: the walk, turned to begin where the seen order begins, lists the seen stops
    // in their order (stops out of the view, reached on the way, in between).
    std::vector<std::string> order;
    for (const Stop& s : walked) order.push_back(s.key());
    const auto begin = std::find(order.begin(), order.end(), seen.front().key());
    ASSERT_NE(begin, order.end()) << listed(walked);
    std::rotate(order.begin(), begin, order.end());
    std::size_t next = 0;
    for (const std::string& key : order) {
      if (next < seen.size() && key == seen[next].key()) ++next;
    }
    EXPECT_EQ(next, seen.size()) << "Tab went out of the seen order at " << (next < seen.size() ? seen[next].key() : "")
                                 << "\nseen:\n"
                                 << listed(seen) << "walked:\n"
                                 << listed(walked);
  }

  // Return and Space on the switch Tab went to: "Enter" turns on and off again.
  std::optional<WalkedElement> focus = testsupport::focusedElement(desktop, pid);
  for (int i = 0; i < 80 && !(focus && focus->role == "check box" && focus->name == "Enter"); ++i) {
    ASSERT_TRUE(press(desktop, window, "Tab"));
    focus = focusAfter(desktop, pid, focus);
  }
  ASSERT_TRUE(focus && focus->name == "Enter") << "Tab never came to the Enter switch";
  const bool was = focus->checked;
  ASSERT_TRUE(press(desktop, window, "Return"));
  EXPECT_TRUE(testsupport::waitForWalk(desktop, pid, [&](const auto& all) {
    const WalkedElement* sw = testsupport::find(all, "check box", "Enter");
    return sw != nullptr && sw->checked != was;
  })) << "Return did not turn the switch";
  ASSERT_TRUE(press(desktop, window, "space"));
  EXPECT_TRUE(testsupport::waitForWalk(desktop, pid, [&](const auto& all) {
    const WalkedElement* sw = testsupport::find(all, "check box", "Enter");
    return sw != nullptr && sw->checked == was;
  })) << "Space did not turn the switch back";

  // The arrow keys move the segmented picker "Form" Tab went to, and the choice is stored.
  for (int i = 0; i < 200 && !(focus && focus->role == "panel" && focus->name == "Form"); ++i) {
    ASSERT_TRUE(press(desktop, window, "Tab"));
    focus = focusAfter(desktop, pid, focus);
  }
  ASSERT_TRUE(focus && focus->name == "Form") << "Tab never came to the picker \"Form\"";
  ASSERT_TRUE(press(desktop, window, "Right"));
  std::optional<platform::json::Value> stored;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    stored =
        platform::defaults::UserDefaults(folder.path() / "config" / "Tarnwick" / "defaults.json").object("hudLayout");
    if (stored == platform::json::Value("square")) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(stored, platform::json::Value("square"));
  EXPECT_TRUE(app.isRunning());
}

}  // namespace
}  // namespace quindle::app
