// The application on the test desktop, with its tray: the launch lines in order, the languages handed to
// the transcriber, and the hold key recording while another client holds the three hot keys.
#include <gtest/gtest.h>

#include "platform/desktop/x11/HotKeyGrabs.h"
#include "platform/media/capture/SoundServer.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using testsupport::AppHome;

TEST(AppOnDesktop, LaunchLinesInOrderWithTheTrayAndTheHotKeys) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"app_desktop"};
  AppHome home{folder.path()};
  auto app = home.start({}, testsupport::onDesktop(desktop));
  ASSERT_TRUE(home.waitFor("main window shown"));
  const auto log = home.log();
  const auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  const auto end = static_cast<std::ptrdiff_t>(log.size());
  ASSERT_LT(at("launch v0.1.0"), end);
  ASSERT_LT(at("status item ready"), end) << "no tray icon on a desktop with a tray";
  ASSERT_LT(at("hotkeys Ctrl+Alt+. / Ctrl+Alt+- / Ctrl+Alt+, registered"), end);
  EXPECT_LT(at("launch v0.1.0"), at("status item ready"));
  EXPECT_LT(at("status item ready"), at("hotkeys Ctrl+Alt+. / Ctrl+Alt+- / Ctrl+Alt+, registered"));
  EXPECT_EQ(home.countPrefix("hotkeys"), 1u);
  // The transcriber is told the languages at launch, with no settings change.
  EXPECT_EQ(home.countPrefix("engine: languages "), 1u);
  EXPECT_EQ(home.countPrefix("no X11 display"), 0u);
}

TEST(AppOnDesktop, TheHoldKeyRecordsWhileAnotherClientHoldsTheHotKeys) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  try {
    (void)platform::media::SoundServer::connect();
  } catch (const std::exception& error) {
    QUINDLE_FIXTURE_MISSING() << "no sound server: " << error.what();
  }
  std::string why;
  auto taken = platform::desktop::x11::HotKeyGrabs::open(
      desktop.display, {60, 61, 59}, [](unsigned) {}, why);
  ASSERT_NE(taken, nullptr) << why;
  ASSERT_EQ(taken->registered().size(), 3u);

  testing::TempFolder folder{"app_desktop"};
  AppHome home{folder.path()};
  auto app = home.start({}, testsupport::onDesktop(desktop));
  ASSERT_TRUE(home.waitFor("main window shown"));
  EXPECT_EQ(home.count("hotkeys NOT available (taken by another app)"), 1u);
  ASSERT_TRUE(home.waitFor("hold key + Esc listener ready (fn)"));

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  const bool started = home.waitFor("startRecording requested", 1, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(started) << "holding Right Ctrl started no recording";
  EXPECT_TRUE(home.waitFor("target: wo der Cursor gerade blinkt"));
  EXPECT_TRUE(home.waitFor("hotkeys NOT available (taken by another app)"));
  EXPECT_TRUE(app.isRunning());
}

}  // namespace
}  // namespace quindle::app
