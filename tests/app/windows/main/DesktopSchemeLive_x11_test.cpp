// The desktop turns dark and light again while the application runs: the settings portal (faked on the
// test desktop's bus) says SettingChanged, and the open main window, its settings area included, is
// redrawn in the palette's dark form at once, and light again, without a restart. The window is grabbed
// from the X server as a user sees it; the pictures are kept in build/test/pictures.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/theme/Palette.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/WindowGrab.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestDesktop;

using testsupport::grabWindow;
using testsupport::keepPicture;

// The share of the picture's pixels within a few steps of `word` (0xRRGGBB).
double shareOf(const QImage& image, std::uint32_t word) {
  return image.isNull() ? 0
                        : double(testsupport::pixelsNear(image, word, 4)) / (double(image.width()) * image.height());
}

// Waits up to 30 s for the window's picture to be mostly the palette's paper in that form, and with
// `gone` given, to hold (almost) none of that other paper: a busy machine repaints the window in parts.
// The last picture when the wait ran out, or nothing if the paper never showed.
std::optional<QImage> showsPaper(const TestDesktop& desktop, const std::string& window, std::uint32_t paper,
                                 std::optional<std::uint32_t> gone = std::nullopt) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::optional<QImage> last;
  while (std::chrono::steady_clock::now() < until) {
    QImage now = grabWindow(desktop, window);
    if (shareOf(now, paper) > 0.3) {
      if (!gone || shareOf(now, *gone) < 0.01) return now;
      last = now;
    }
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

TEST(DesktopSchemeLive, TheOpenWindowFollowsTheDesktopDarkAndLightAgain) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  auto portal = testsupport::PortalFake::start(desktop, R"({"color_scheme": 2})", why);
  ASSERT_TRUE(portal) << why;
  testing::TempFolder folder{"desktop_scheme_live"};
  testsupport::AppHome home{folder.path()};
  home.writeDefaults(R"({"colorTheme": "glasviolett", "mainTab": 4})");
  const Palette& violet = Palette::find("glasviolett");
  ASSERT_FALSE(violet.held);

  auto extra = testsupport::onDesktop(desktop);
  extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::size_t shown = home.count("main window shown");
  auto app = home.start({}, extra);
  ASSERT_TRUE(home.waitFor("main window shown", shown + 1)) << home.tail();
  std::vector<std::string> windows;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (windows.size() != 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    windows = testsupport::mainWindows(desktop, app.pid());
  }
  ASSERT_EQ(windows.size(), 1u) << home.tail();
  const std::string window = windows.front();
  ASSERT_TRUE(testsupport::xdotool(desktop, {"windowmove", window, "0", "0"}));

  const auto light = showsPaper(desktop, window, violet.paper.light);
  ASSERT_TRUE(light) << "the window is not drawn on the light paper\n" << home.tail();
  keepPicture(*light, "desktop_scheme_1_light.png");

  const std::size_t changes = home.count("desktop colour scheme changed");
  ASSERT_TRUE(portal->setColorScheme(1));
  ASSERT_TRUE(home.waitFor("desktop colour scheme changed", changes + 1)) << home.tail();
  const auto dark = showsPaper(desktop, window, violet.paper.dark, violet.paper.light);
  ASSERT_TRUE(dark) << "the window did not turn dark\n" << home.tail();
  keepPicture(*dark, "desktop_scheme_2_dark.png");
  EXPECT_LT(shareOf(*dark, violet.paper.light), 0.01);

  ASSERT_TRUE(portal->setColorScheme(2));
  ASSERT_TRUE(home.waitFor("desktop colour scheme changed", changes + 2)) << home.tail();
  const auto again = showsPaper(desktop, window, violet.paper.light);
  ASSERT_TRUE(again) << "the window did not turn light again\n" << home.tail();
  keepPicture(*again, "desktop_scheme_3_light_again.png");

  testsupport::xdotool(desktop, {"windowactivate", "--sync", window});
  testsupport::runOn(desktop, {"xdotool", "key", "ctrl+q"});
}

}  // namespace
}  // namespace quindle::app
