// The real application's main window on the test desktop: shown and active on a fresh start, shown again by
// a second start through the instance channel (which then ends at once), and a dictation made while the
// window is in front and active shown there, not pasted into the window behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using testsupport::becomesActive;
using testsupport::mainWindows;
using testsupport::runOn;

TEST(MainWindowOnDesktop, AFreshStartShowsTheWindowAndASecondStartBringsItBack) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"main_window_desktop"};
  testsupport::AppHome home{folder.path()};
  auto app = home.start({}, testsupport::onDesktop(desktop));
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  std::vector<std::string> windows;
  for (int i = 0; i < 100 && windows.empty(); ++i) {
    windows = mainWindows(desktop, app.pid());
    if (windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(windows.size(), 1u) << "one visible window titled Quindle\n" << home.tail();
  const std::string window = windows.front();
  EXPECT_TRUE(becomesActive(desktop, window)) << "the window takes the focus at launch";
  // 640 wide, and the window manager is told it cannot be resized (smallest size = largest size).
  const std::string geometry = runOn(desktop, {"xdotool", "getwindowgeometry", window}).out;
  EXPECT_NE(geometry.find("Geometry: 640x"), std::string::npos) << geometry;
  const std::string hints = runOn(desktop, {"xprop", "-id", window, "WM_NORMAL_HINTS"}).out;
  const auto sizeAfter = [&hints](const std::string& label) {
    const auto at = hints.find(label);
    return at == std::string::npos ? std::string()
                                   : hints.substr(at + label.size(), hints.find('\n', at) - at - label.size());
  };
  EXPECT_FALSE(sizeAfter("minimum size: ").empty()) << hints;
  EXPECT_EQ(sizeAfter("minimum size: "), sizeAfter("maximum size: ")) << hints;

  // The user goes to another window and starts the program again: the running one shows its window.
  auto fixture = testsupport::FixtureProcess::start(desktop, {"Fixture", "quindle-fixture"});
  ASSERT_TRUE(fixture && fixture->activate());
  ASSERT_NE(testsupport::activeWindow(desktop), window);
  auto second = home.start({}, testsupport::onDesktop(desktop));
  const platform::process::ExitStatus ended = second.wait();
  EXPECT_TRUE(ended.success()) << "the second start ends with 0 (code " << ended.code << ", signal " << ended.signal
                               << ")";
  ASSERT_TRUE(home.waitFor("main window shown", 2)) << home.tail();
  EXPECT_TRUE(becomesActive(desktop, window)) << "the same window is in front again";
  EXPECT_EQ(mainWindows(desktop, app.pid()), std::vector<std::string>{window}) << "still one window";
  EXPECT_TRUE(app.isRunning());
}

TEST(MainWindowOnDesktop, ADictationWhileTheWindowIsInFrontIsShownThereAndNotPasted) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"main_window_dictation"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  // A window the text could go to, behind the main window.
  auto fixture = testsupport::FixtureProcess::start(desktop, {"Fixture", "quindle-fixture"});
  ASSERT_TRUE(fixture && fixture->activate());
  // The main window takes the focus at launch and keeps it.
  const std::string started = rig.start({});
  ASSERT_TRUE(started.empty()) << started;
  const std::vector<std::string> windows = mainWindows(desktop, rig.app->pid());
  ASSERT_EQ(windows.size(), 1u) << home.tail();
  ASSERT_TRUE(becomesActive(desktop, windows.front()));

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitFor("result shown in focused window", 1, std::chrono::seconds(300))) << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  EXPECT_FALSE(entries.front().text.empty());
  EXPECT_EQ(entries.front().status.value_or(""), "im Fenster gezeigt");
  EXPECT_EQ(home.countPrefix("result auto-pasted"), 0u) << home.tail(40);
  // Nothing reached the window behind: give a stray paste time to arrive before looking.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(fixture->text("line").value_or(""), "");
  EXPECT_EQ(testsupport::activeWindow(desktop), windows.front());
}

}  // namespace
}  // namespace quindle::app
