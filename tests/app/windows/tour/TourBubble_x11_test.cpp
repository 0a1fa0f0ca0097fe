// The tour's bubble on the test desktop, under a real window manager: it opens under its header element,
// and a real click beside it (xdotool) closes it and ends the tour as skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "app/windows/main/MainHeader.h"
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

TEST(TourOnTheDesktop, TheBubbleOpensUnderItsElementAndAClickBesideItSkipsTheTour) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  setenv("DISPLAY", desktop.display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Made before the fixture, which replaces the whole environment.
  testing_windows::qtApp();
  testing_windows::MainFixture f;
  Tour tour{{f.scheduler, f.settings.tourDone, [&f](std::string_view line) { f.logs.emplace_back(line); }}};
  MainModels models = f.models;
  models.tour = &tour;
  MainWindow window(models, [](MainMenuItem::Action) {});
  window.show();
  ASSERT_TRUE(testing::runLoopUntil([&] { return window.window()->windowHandle()->isExposed(); }));

  tour.show(4);  // the target chip, in the header's lower row
  f.scheduler.advance(seconds(Tour::kOpenDelay + Tour::kSettleDelay + 0.01));
  TourBubble* bubble = window.tour()->bubble();
  ASSERT_NE(bubble, nullptr);
  ASSERT_TRUE(testing::runLoopUntil([&] { return bubble->windowHandle() && bubble->windowHandle()->isExposed(); }));
  QWidget* anchor = window.view()->tourAnchor(4);
  const QPoint tip = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
  // The window manager places the popup where it was asked to.
  ASSERT_TRUE(testing::runLoopUntil([&] { return bubble->mapToGlobal(bubble->arrowTip()) == tip; }))
      << bubble->mapToGlobal(bubble->arrowTip()).x() << "," << bubble->mapToGlobal(bubble->arrowTip()).y() << " vs "
      << tip.x() << "," << tip.y();

  // A click on the main window's header, left of the bubble and above it. The bubble holds no pointer grab,
  // so the click must land on the window itself: the pointer is moved there until the header hears it
  // enter, as the window manager may still be placing the window where the application thinks it is.
  QWidget& header = window.view()->header();
  const auto beside = [&] { return header.mapToGlobal(QPoint(8, 8)); };
  const auto pointerOnHeader = [&] {
    const auto move = testsupport::runOn(
        desktop, {"xdotool", "mousemove", std::to_string(beside().x()), std::to_string(beside().y())});
    return move.status == 0 &&
           testing::runLoopUntil([&] { return header.underMouse(); }, std::chrono::milliseconds(500));
  };
  bool onHeader = false;
  for (int attempt = 0; attempt < 20 && !onHeader; ++attempt) onHeader = pointerOnHeader();
  ASSERT_TRUE(onHeader);
  ASSERT_FALSE(bubble->frameGeometry().contains(beside()));
  const auto click = testsupport::runOn(desktop, {"xdotool", "click", "1"});
  ASSERT_EQ(click.status, 0) << click.out;
  ASSERT_TRUE(testing::runLoopUntil([&] { return !tour.step.get().has_value(); }));
  EXPECT_EQ(window.tour()->bubble(), nullptr);
  EXPECT_TRUE(f.settings.tourDone.get());
  EXPECT_EQ(std::count(f.logs.begin(), f.logs.end(), "tour skipped"), 1);
}

}  // namespace
}  // namespace quindle::app
