// The tour's bubble on a headless GNOME (mutter with XWayland), the windows on its XWayland as the
// application runs there: the bubble lies at its anchor (measured from where the X server shows the main
// window), mutter lists only the main window among the windows it manages and keeps the focus there, and
// the bubble follows the main window when that is moved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/windows/main/MainView.h"
#include "app/windows/main/MainWindow.h"
#include "app/windows/tour/Tour.h"
#include "app/windows/tour/TourBubble.h"
#include "app/windows/tour/TourPresenter.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/QtTestApp.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

// Runs the loop until `done()` holds, asking it at most every 100 ms (each asking runs programs).
template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds limit = 20s) {
  return testing::runLoopAskingEvery(done, 100ms, limit);
}

// Where an X11 window's content stands on the screen, as the X server says (xwininfo's absolute corner:
// the window's origin translated to the root window, whatever frame a window manager put around it).
std::optional<QPoint> x11Position(const testsupport::TestDesktop& desktop, WId window) {
  const auto out = testsupport::runOn(desktop, {"xwininfo", "-id", std::to_string(window)});
  if (out.status != 0) return std::nullopt;
  std::istringstream lines(out.out);
  std::optional<int> x;
  std::optional<int> y;
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (line.find("Absolute upper-left X") != std::string::npos) x = std::atoi(line.c_str() + colon + 1);
    if (line.find("Absolute upper-left Y") != std::string::npos) y = std::atoi(line.c_str() + colon + 1);
  }
  if (!x || !y) return std::nullopt;
  return QPoint(*x, *y);
}

// The window ids a root window property lists (_NET_CLIENT_LIST, _NET_ACTIVE_WINDOW).
std::vector<unsigned long> rootWindows(const testsupport::TestDesktop& desktop, const std::string& property) {
  const auto out = testsupport::runOn(desktop, {"xprop", "-root", property});
  std::vector<unsigned long> ids;
  const auto hash = out.out.find('#');
  if (out.status != 0 || hash == std::string::npos) return ids;
  std::istringstream list(out.out.substr(hash + 1));
  for (std::string item; std::getline(list, item, ',');) ids.push_back(std::stoul(item, nullptr, 16));
  return ids;
}

bool lists(const std::vector<unsigned long>& ids, WId window) {
  return std::find(ids.begin(), ids.end(), static_cast<unsigned long>(window)) != ids.end();
}

TEST(TourOnGnome, TheBubbleLiesAtItsAnchorNeverHasTheFocusAndFollowsItsWindow) {
  testsupport::OwnDesktop own("gnome");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  setenv("DISPLAY", desktop.display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  testing_windows::qtApp();
  testing_windows::MainFixture f;
  // After the fixture, which replaces the whole environment: the application on XWayland sees the session.
  setenv("DISPLAY", desktop.display.c_str(), 1);
  setenv("WAYLAND_DISPLAY", desktop.wayland.c_str(), 1);
  Tour tour{{f.scheduler, f.settings.tourDone, [&f](std::string_view line) { f.logs.emplace_back(line); }}};
  MainModels models = f.models;
  models.tour = &tour;
  MainWindow window(models, [](MainMenuItem::Action) {});
  window.show();
  const WId main = window.window()->winId();
  ASSERT_TRUE(waitFor([&] { return lists(rootWindows(desktop, "_NET_ACTIVE_WINDOW"), main); }))
      << "mutter shows the main window focused";

  const auto expectAtAnchor = [&](int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    TourBubble* bubble = window.tour()->bubble();
    ASSERT_TRUE(bubble != nullptr && bubble->index() == step) << "no bubble for the step";
    QWidget* anchor = window.view()->tourAnchor(step);
    const QPoint inWindow = anchor->mapTo(window.window(), QPoint(anchor->width() / 2, anchor->height()));
    std::optional<QPoint> tip;
    std::optional<QPoint> want;
    const bool placed = waitFor([&] {
      if (!bubble->windowHandle() || !bubble->windowHandle()->isExposed()) return false;
      const auto at = x11Position(desktop, main);
      want = at ? std::optional<QPoint>(*at + inWindow) : std::nullopt;
      const auto bubbleAt = x11Position(desktop, bubble->winId());
      tip = bubbleAt ? std::optional<QPoint>(*bubbleAt + bubble->arrowTip()) : std::nullopt;
      return tip && tip == want;
    });
    EXPECT_TRUE(placed) << "arrow tip " << (tip ? std::to_string(tip->x()) + "," + std::to_string(tip->y()) : "?")
                        << ", the anchor's bottom middle on the screen "
                        << (want ? std::to_string(want->x()) + "," + std::to_string(want->y()) : "?");
    for (int look = 0; look < 5; ++look) {
      EXPECT_FALSE(lists(rootWindows(desktop, "_NET_CLIENT_LIST"), bubble->winId())) << "mutter manages the bubble";
      EXPECT_TRUE(lists(rootWindows(desktop, "_NET_ACTIVE_WINDOW"), main)) << "the main window keeps the focus";
      (void)testing::runLoopUntil([] { return false; }, 50ms);
    }
  };

  tour.show(4);  // the target chip, in the header's lower row
  f.scheduler.advance(seconds(Tour::kOpenDelay + Tour::kSettleDelay + 0.01));
  expectAtAnchor(4);
  tour.next();
  f.scheduler.advance(seconds(Tour::kOpenDelay + Tour::kSettleDelay + 0.01));
  expectAtAnchor(5);

  // The user moves the main window: the bubble goes with it.
  const auto from = x11Position(desktop, main);
  ASSERT_TRUE(from.has_value());
  const auto moved = testsupport::runOn(desktop, {"xdotool", "windowmove", std::to_string(main),
                                                  std::to_string(from->x() + 60), std::to_string(from->y() + 40)});
  ASSERT_EQ(moved.status, 0) << moved.out;
  ASSERT_TRUE(waitFor([&] { return x11Position(desktop, main) != from; }));
  expectAtAnchor(5);
}

}  // namespace
}  // namespace quindle::app
