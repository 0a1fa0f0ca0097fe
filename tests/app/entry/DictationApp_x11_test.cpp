// A dictation end to end through the real application and its engine helper on the test desktop: the
// trained test checkpoint is the installed model, a held-out recording plays into a pipe source that is the
// application's input, and the keys come through XTest while the fixture application keeps the focus.
#include <gtest/gtest.h>

#include <thread>

#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

TEST(DictationApp, HoldKeyHotKeyAndEscOnTheRealApplication) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"dictation_app"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  // The keys are what this test is about: with pasting off every text stays on the clipboard.
  rig.writeDefaults(R"({"autoPaste": false})");
  const testsupport::AppHome& home = rig.home;

  auto fixture = testsupport::FixtureProcess::start(desktop, {"Fixture", "quindle-fixture"});
  // The main window took the focus at launch; the user goes back to the application they write in.
  const std::string started = rig.start([&] { return fixture->activate(); });
  ASSERT_TRUE(started.empty()) << started;
  auto& app = *rig.app;
  const std::string front = testsupport::activeWindow(desktop);

  // Right Ctrl held while the recording plays.
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  EXPECT_TRUE(testsupport::waitForField(desktop, app.pid()))
      << "no recording field while recording\n"
      << testsupport::runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid())}).out;
  ASSERT_TRUE(rig.play());
  EXPECT_EQ(testsupport::activeWindow(desktop), front)
      << "the field took the focus: " << testsupport::describeWindow(desktop, testsupport::activeWindow(desktop));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitFor("result via HUD, copy only", 1, std::chrono::seconds(300))) << home.tail(40);
  const auto entries = rig.history();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(rig.clipboardHolds(text));
  EXPECT_EQ(entries.front().status.value_or(""), "kopiert, nicht eingefügt");
  EXPECT_EQ(testsupport::activeWindow(desktop), front)
      << testsupport::describeWindow(desktop, testsupport::activeWindow(desktop)) << "\n"
      << home.tail(20);

  // Ctrl+Alt+. starts, the recording plays, Ctrl+Alt+. stops: the countdown is announced.
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 2)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  EXPECT_TRUE(home.waitFor("hotkey pressed", 2));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (home.countPrefix("countdown ") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(home.countPrefix("countdown "), 1u);
  ASSERT_TRUE(home.waitFor("result via HUD, copy only", 2, std::chrono::seconds(300)));

  // Esc while recording: cancelled, and the recording stays in the history.
  const std::size_t before = rig.history().size();
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 3)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "Escape"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rig.history().size() == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto after = rig.history();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.front().status.value_or(""), "verworfen");
  EXPECT_TRUE(after.front().audio.has_value());
  // Esc shows a short note in the field (2.2 s, a moment a starved test may miss: the controller's tests
  // hold it); here the field must not be left up after it.
  EXPECT_TRUE(testsupport::waitForEffect("the field gone after its note", [&] {
    const bool up = testsupport::fieldVisible(desktop, app.pid());
    return testsupport::Look{!up, up ? "the field still up" : "no field"};
  })) << home.tail(20);
  // Esc was taken by the application: it never reached the fixture application.
  EXPECT_EQ(testsupport::activeWindow(desktop), front)
      << testsupport::describeWindow(desktop, testsupport::activeWindow(desktop)) << "\n"
      << home.tail(20);
  EXPECT_TRUE(app.isRunning());
  std::cout << "dictated: " << text << "\n";
}

}  // namespace
}  // namespace quindle::app
