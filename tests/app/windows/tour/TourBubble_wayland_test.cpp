// The tour's bubble on a headless sway, the windows on its XWayland as the application runs there: the
// bubble lies at its anchor (its arrow's tip at the middle of the anchor's bottom edge, measured from where
// sway shows the main window), sway neither lists it among its windows nor gives it the keyboard focus, its
// corners show the window beneath, and it follows the main window when that is moved, goes while another
// application is in front and comes back with the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/Screenshot.h"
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

// Where an X11 window stands on XWayland's screen, as the X server says.
std::optional<QPoint> x11Position(const testsupport::TestDesktop& desktop, WId window) {
  const auto out = testsupport::runOn(desktop, {"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  if (out.status != 0) return std::nullopt;
  std::istringstream lines(out.out);
  std::optional<int> x;
  std::optional<int> y;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("X=")) x = std::atoi(line.c_str() + 2);
    if (line.starts_with("Y=")) y = std::atoi(line.c_str() + 2);
  }
  if (!x || !y) return std::nullopt;
  return QPoint(*x, *y);
}

QColor pixelAt(const testsupport::Screenshot& shot, QPoint p) {
  const auto at = (static_cast<std::size_t>(p.y()) * static_cast<std::size_t>(shot.width) + p.x()) * 3;
  return {shot.rgb[at], shot.rgb[at + 1], shot.rgb[at + 2]};
}

std::string keptPicture(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "sway";
  std::filesystem::create_directories(folder);
  return (folder / name).string();
}

TEST(TourOnSway, TheBubbleLiesAtItsAnchorNeverHasTheFocusAndFollowsItsWindow) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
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
  // Sway maps the main window and gives it the focus.
  ASSERT_TRUE(waitFor([&] {
    const auto own = ownViews(desktop);
    return own.size() == 1 && own.front().focused && own.front().width > 0;
  })) << "sway shows the main window focused";
  const auto before = testsupport::takeScreenshot(desktop);
  ASSERT_TRUE(before.has_value());

  // The bubble of `step` is up, at its anchor, and the main window the one window of ours sway manages and
  // the one with the focus.
  const auto expectAtAnchor = [&](int step) -> TourBubble* {
    SCOPED_TRACE("step " + std::to_string(step));
    TourBubble* bubble = window.tour()->bubble();
    if (bubble == nullptr || bubble->index() != step) {
      ADD_FAILURE() << "no bubble for the step";
      return nullptr;
    }
    QWidget* anchor = window.view()->tourAnchor(step);
    const QPoint inWindow = anchor->mapTo(window.window(), QPoint(anchor->width() / 2, anchor->height()));
    std::vector<SwayView> own;
    std::optional<QPoint> tip;
    std::optional<QPoint> want;
    const bool placed = waitFor([&] {
      if (!bubble->windowHandle() || !bubble->windowHandle()->isExposed()) return false;
      own = ownViews(desktop);
      if (own.size() != 1) return false;
      want = QPoint(own.front().x, own.front().y) + inWindow;
      const auto at = x11Position(desktop, bubble->winId());
      tip = at ? std::optional<QPoint>(*at + bubble->arrowTip()) : std::nullopt;
      return tip == want;
    });
    EXPECT_TRUE(placed) << "arrow tip " << (tip ? std::to_string(tip->x()) + "," + std::to_string(tip->y()) : "?")
                        << ", the anchor's bottom middle on sway's screen "
                        << (want ? std::to_string(want->x()) + "," + std::to_string(want->y()) : "?") << ", "
                        << own.size() << " windows of ours in sway's tree";
    // Never in sway's tree, never focused: the main window keeps the keyboard.
    for (int look = 0; look < 5; ++look) {
      own = ownViews(desktop);
      EXPECT_EQ(own.size(), 1U) << "sway manages the main window only";
      const auto focused = testsupport::focusedView(desktop);
      EXPECT_TRUE(focused && focused->pid == static_cast<int>(::getpid()) &&
                  focused->name != bubble->windowTitle().toStdString())
          << "the focus is with " << (focused ? focused->name : std::string("nobody"));
      (void)testing::runLoopUntil([] { return false; }, 50ms);
    }
    return bubble;
  };

  tour.show(4);  // the target chip, in the header's lower row
  f.scheduler.advance(seconds(Tour::kOpenDelay + Tour::kSettleDelay + 0.01));
  TourBubble* bubble = expectAtAnchor(4);
  ASSERT_NE(bubble, nullptr);

  // The body's top-left corner lies outside its rounded outline: the main window shows there, not black.
  const auto origin = x11Position(desktop, bubble->winId());
  ASSERT_TRUE(origin.has_value());
  const QPoint corner = *origin + QPoint(1, TourBubble::kArrowHeight + 1);
  const auto shown = testsupport::takeScreenshot(desktop, keptPicture("tour_bubble.png"));
  ASSERT_TRUE(shown.has_value());
  const QColor under = pixelAt(*before, corner);
  const QColor seen = pixelAt(*shown, corner);
  EXPECT_LE(std::abs(seen.red() - under.red()) + std::abs(seen.green() - under.green()) +
                std::abs(seen.blue() - under.blue()),
            24)
      << "corner " << seen.name().toStdString() << ", the window beneath " << under.name().toStdString();

  // The next step's bubble, under its own anchor.
  tour.next();
  f.scheduler.advance(seconds(Tour::kOpenDelay + Tour::kSettleDelay + 0.01));
  ASSERT_NE(expectAtAnchor(5), nullptr);

  // The user moves the main window: the bubble goes with it.
  const auto own = ownViews(desktop);
  ASSERT_EQ(own.size(), 1U);
  ASSERT_TRUE(own.front().floating) << "a window of fixed size floats on sway";
  const QPoint from(own.front().x, own.front().y);
  const auto moved =
      testsupport::swaymsg(desktop, {"[con_id=" + std::to_string(own.front().id) + "]", "move", "position",
                                     std::to_string(from.x() + 60), std::to_string(from.y() + 40)});
  ASSERT_EQ(moved.status, 0) << moved.out;
  ASSERT_TRUE(waitFor([&] {
    const auto now = ownViews(desktop);
    return now.size() == 1 && QPoint(now.front().x, now.front().y) != from;
  }));
  ASSERT_NE(expectAtAnchor(5), nullptr);

  // Another application comes in front: the bubble goes with its window, the tour stays on its step; back in
  // the main window, the bubble is back at its anchor.
  testsupport::FixtureProcess::Options options("Anderes Fenster", "tour-other");
  options.wayland = true;
  const auto other = testsupport::FixtureProcess::start(desktop, options);
  ASSERT_TRUE(waitFor([&] {
    const auto focused = testsupport::focusedView(desktop);
    return focused && focused->pid == other->pid();
  }));
  TourBubble* current = window.tour()->bubble();
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(waitFor([&] { return !current->isVisible(); })) << "the bubble stays above the other application";
  EXPECT_EQ(tour.step.get(), std::optional<int>(5));
  EXPECT_EQ(window.tour()->bubble(), current);
  const auto back = testsupport::swaymsg(desktop, {"[con_id=" + std::to_string(own.front().id) + "]", "focus"});
  ASSERT_EQ(back.status, 0) << back.out;
  EXPECT_TRUE(waitFor([&] { return current->isVisible(); }));
  ASSERT_NE(expectAtAnchor(5), nullptr);
}

}  // namespace
}  // namespace quindle::app
