// GNOME without our Shell extension, as a user has it before enabling it: a headless mutter of the test's
// own, a native Wayland window in front. The application in front and its window's title come from the
// accessibility bus, so a capture names where the dictation began; that window cannot be brought back.
#include "app/targets/desktop/ActiveFrameWindows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/targets/desktop/X11Windows.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/Fixtures.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

TEST(ActiveFrameWindowsOnGnome, TheNativeWindowInFrontIsNamedAndCannotBeBroughtBack) {
  testsupport::OwnDesktop own("gnome");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  std::string why;
  auto display = X11Connection::open(desktop.display, why);
  ASSERT_TRUE(display) << why;
  X11Windows x11(*display);
  platform::desktop::atspi::ActiveFrameReader reader(desktop.bus);
  std::vector<std::string> log;
  ActiveFrameWindows windows([&reader](std::string& problem) { return reader.read(problem); }, x11,
                             [&log](std::string_view line) { log.emplace_back(line); });

  testsupport::FixtureProcess::Options options("Natives Fenster", "fixture-gnome-frame");
  options.wayland = true;
  auto fixture = testsupport::FixtureProcess::start(desktop, options);
  // mutter focuses a new window itself; the toolkit marks its frame active when told.
  std::optional<FrontApp> front;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    front = windows.frontmost();
    if (front && front->pid == fixture->pid()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(front && front->pid == fixture->pid()) << (front ? front->appName : "nothing in front");
  // A starved bus may have missed a read while the window came up, which is said once: what is looked at
  // below is what bringing it back says.
  log.clear();
  EXPECT_TRUE(ActiveFrameWindows::isFrame(front->window)) << "a native window is not the X display's";
  EXPECT_FALSE(front->appName.empty());
  const auto window = windows.focusedWindow(fixture->pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(windows.title(*window), "Natives Fenster");
  EXPECT_FALSE(windows.activate(*window));
  ASSERT_EQ(log.size(), 1U);
  EXPECT_NE(log[0].find("bringing a window back unavailable"), std::string::npos) << log[0];
}

}  // namespace
}  // namespace quindle::app
