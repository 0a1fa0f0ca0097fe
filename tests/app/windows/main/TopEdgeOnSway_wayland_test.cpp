// The main window on a headless sway, on its XWayland as the application runs there: sway places a floating
// window itself whenever it is mapped, centred. The window, moved by the user, stays where the user put it
// while the areas switch (every area has the window's one height) and across a hide and a show.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/windows/main/MainHeader.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/MainWindow.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"
#include "tests/desktop/support/Effect.h"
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

// Where sway shows the window, as "x,y" of its content; what it shows instead when it shows no one window.
std::string placeOf(const std::vector<SwayView>& own) {
  if (own.size() != 1) return std::to_string(own.size()) + " windows";
  return std::to_string(own.front().x) + "," + std::to_string(own.front().y);
}

TEST(TopEdgeOnSway, TheWindowStaysWhereTheUserPutItAcrossTheAreasAndAHideAndShow) {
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

  // The user puts the window near the top left. sway moves it in its tree at once, but the X window, and with
  // it what the window hears of its place, only when sway configures it, which after a fresh map took up to
  // four moves (the X server kept the old place meanwhile): a move the window does not hear of is made again,
  // a pixel further, as sway leaves a window it believes in place as it is.
  SwayView placed;
  const std::string criteria = "[con_id=" + std::to_string(own.front().id) + "]";
  int x = 40;
  auto userMove = [&] {
    return testsupport::swaymsg(desktop, {criteria, "move", "absolute", "position", std::to_string(x++), "60"})
               .status == 0;
  };
  std::string seen;
  auto heardWhereSwayShowsIt = [&] {
    own = ownViews(desktop);
    if (own.size() != 1) return false;
    placed = own.front();
    const QPoint heard = window.window()->geometry().topLeft();
    seen = "sway shows it at " + placeOf(own) + ", the window believes it stands at " + std::to_string(heard.x()) +
           "," + std::to_string(heard.y());
    return placed.x < 100 && placed.y < 150 && heard == QPoint(placed.x, placed.y);
  };
  bool took = false;
  for (const auto until = std::chrono::steady_clock::now() + 60s; !took && std::chrono::steady_clock::now() < until;) {
    took = userMove() && waitFor(heardWhereSwayShowsIt, testsupport::kActAgainAfter);
  }
  ASSERT_TRUE(took) << "the user's move did not take: " << seen;
  const QPoint user(placed.x, placed.y);
  const int height = placed.height;
  std::cout << "the window heard of its place after " << x - 40 << " moves\n";

  // Where sway shows the window once the window and sway agree on it.
  auto settledPlace = [&] {
    (void)waitFor(
        [&] {
          own = ownViews(desktop);
          return own.size() == 1 && window.window()->geometry().topLeft() == QPoint(own.front().x, own.front().y);
        },
        60s);
    return placeOf(own);
  };
  const std::string where = std::to_string(user.x()) + "," + std::to_string(user.y());
  for (const int area : {4, 1, 0}) {
    SCOPED_TRACE(area);
    window.view()->header().areaButton(area).click();
    ASSERT_TRUE(waitFor([&] { return static_cast<int>(window.view()->area()) == area; })) << "the area shown";
    EXPECT_EQ(settledPlace(), where) << "the area moved the window";
    EXPECT_EQ(own.front().height, height) << "every area has the window's one height";
  }

  // Closed and shown again, the window comes back where the user put it, even though sway centres a window
  // it maps.
  window.window()->hide();
  ASSERT_TRUE(waitFor([&] { return ownViews(desktop).empty(); }, 60s)) << "sway still shows the window";
  window.show();
  ASSERT_TRUE(waitFor(
      [&] {
        own = ownViews(desktop);
        return own.size() == 1 && placeOf(own) == where;
      },
      60s))
      << "shown again, the window stands at " << placeOf(own) << ", not where the user put it (" << where << ")";
  EXPECT_EQ(settledPlace(), where) << "the window left the user's place after it came back";
}

}  // namespace
}  // namespace quindle::app
