// The main window on a headless sway, on its XWayland as the application runs there: sway centres a
// floating window again at every change of its size, and the window, moved by the user and then switched
// to a taller and a lower area, stands with its top edge where the user put it.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/windows/main/MainHeader.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/MainWindow.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"
#include "tests/desktop/support/SwayTree.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/QtTestApp.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::SwayView;

// Runs the loop until `done()` holds, asking it at most every 100 ms (each asking runs programs).
template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds limit = 20s) {
  return testing::runLoopAskingEvery(done, 100ms, limit);
}

// The windows sway manages for this process.
std::vector<SwayView> ownViews(const testsupport::TestDesktop& desktop) {
  return testsupport::swayViewsOf(desktop, static_cast<int>(::getpid()));
}

// Switched off: every area now has the window's one height, so the switch below no longer changes it (the
// wait for "the window keeps its height" cannot end), and in its first run beside that change the window did
// not hear of the user's move (line 73). To be written again for one height: the window stays where the
// user put it, on sway, across the areas (on X11 SmallScreen_x11 checks the height and the top edge).
TEST(TopEdgeOnSway, DISABLED_AnAreaOfAnotherHeightLeavesTheWindowWhereTheUserPutIt) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  setenv("DISPLAY", desktop.display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  testing_windows::qtApp();
  testing_windows::MainFixture f;
  // After the fixture, which replaces the whole environment: the application on XWayland sees the session.
  setenv("DISPLAY", desktop.display.c_str(), 1);
  setenv("WAYLAND_DISPLAY", desktop.wayland.c_str(), 1);
  setenv("SWAYSOCK", desktop.swaysock.c_str(), 1);
  ASSERT_TRUE(f.defaults.set("mainTab", platform::json::Value(0)));
  MainWindow window(f.models, [](MainMenuItem::Action) {});
  window.show();
  std::vector<SwayView> own;
  ASSERT_TRUE(waitFor([&] {
    own = ownViews(desktop);
    return own.size() == 1 && own.front().width > 0;
  })) << "sway shows the main window";
  ASSERT_TRUE(own.front().floating) << "a window of fixed size floats on sway";

  // The user puts the window near the top left.
  const auto moved = testsupport::swaymsg(
      desktop, {"[con_id=" + std::to_string(own.front().id) + "]", "move", "absolute", "position", "40", "60"});
  ASSERT_EQ(moved.status, 0) << moved.out;
  SwayView placed;
  ASSERT_TRUE(waitFor([&] {
    own = ownViews(desktop);
    if (own.size() != 1 || own.front().y == 0) return false;
    placed = own.front();
    return placed.x < 100 && placed.y < 150;
  })) << "the window did not move";
  // The area buttons are clicked below straight from this process, not through the event queue where a
  // user's click would come after the move: the window hears of the move first.
  ASSERT_TRUE(waitFor([&] { return window.window()->geometry().topLeft() == QPoint(placed.x, placed.y); }))
      << "the window did not hear of its move";

  for (const int area : {4, 1, 0}) {
    SCOPED_TRACE(area);
    const int height = ownViews(desktop).front().height;
    window.view()->header().areaButton(area).click();
    SwayView now;
    ASSERT_TRUE(waitFor([&] {
      own = ownViews(desktop);
      if (own.size() != 1) return false;
      now = own.front();
      return now.height != height;
    })) << "the window keeps its height "
        << height;
    // Sway's centring and the move back both come after the change of size: the place is read once it has
    // stood still for half a second.
    SwayView settled = now;
    auto stillSince = std::chrono::steady_clock::now();
    (void)waitFor(
        [&] {
          own = ownViews(desktop);
          if (own.size() != 1) return false;
          if (own.front().x != settled.x || own.front().y != settled.y) {
            settled = own.front();
            stillSince = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - stillSince >= 700ms;
        },
        10s);
    EXPECT_EQ(settled.y, placed.y) << "the top edge moved";
    EXPECT_EQ(settled.x, placed.x);
  }
}

}  // namespace
}  // namespace quindle::app
