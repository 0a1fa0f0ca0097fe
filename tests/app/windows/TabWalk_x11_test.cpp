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
#include "tests/app/windows/TabWalk.h"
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
    const std::vector<TabStop> seen = testsupport::stopsSeen(all, "Quindle");
    ASSERT_GE(seen.size(), 5u) << testsupport::describe(all);

    // Tab from wherever the focus is until the first stop comes round again, at most three times the stops.
    const testsupport::TabRound round = testsupport::tabRound(desktop, pid, window, 3 * seen.size() + 10);
    ASSERT_TRUE(round.failed.empty()) << round.failed;
    const std::vector<std::string> faults = testsupport::tabWalkFaults(seen, round.walked);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << "\nseen:\n"
                                << listed(seen) << "walked:\n"
                                << listed(round.walked);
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
