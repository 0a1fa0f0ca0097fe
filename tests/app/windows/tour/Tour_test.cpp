// The tour's model on a virtual clock: its moves and their timing, the closing reports it ignores, the
// end by "Fertig" or by skipping, the restart, and what keeps it from starting by itself.
#include "app/windows/tour/Tour.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/model/Settings.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

struct TourFixture : ::testing::Test {
  quindle::testing::TempFolder folder{"tour_test"};
  platform::defaults::SettingsStore defaults{folder / "defaults.json"};
  Settings settings{defaults};
  VirtualScheduler scheduler;
  std::vector<std::string> logs;
  Tour tour{{scheduler, settings.tourDone, [this](std::string_view line) { logs.emplace_back(line); }}};

  void wait(double s) { scheduler.advance(seconds(s)); }
  // Shows step `index` and lets the move end.
  void showSettled(int index) {
    tour.show(index);
    wait(Tour::kOpenDelay + Tour::kSettleDelay + 0.01);
  }
};

TEST_F(TourFixture, AMoveClosesTheBubbleOpensTheNextAfterItsDelayAndEndsLater) {
  showSettled(4);
  ASSERT_EQ(tour.step.get(), 4);
  tour.next();
  struct Moment {
    double at;  // seconds since the move began
    std::optional<int> step;
    bool moving;
  };
  const Moment moments[] = {
      {0.0, std::nullopt, true}, {0.17, std::nullopt, true}, {0.19, 5, true}, {0.47, 5, true}, {0.49, 5, false}};
  double now = 0;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.at);
    wait(m.at - now);
    now = m.at;
    EXPECT_EQ(tour.step.get(), m.step);
    EXPECT_EQ(tour.moving(), m.moving);
  }
}

TEST_F(TourFixture, TheBubbleClosedByAMoveIsIgnoredUpToItsEndLaterItEndsTheTour) {
  // A closing report of the old step (as the bubble's popup sends it), and of the new one, at moments
  // after "Weiter": while the move lasts (0.18 s + 0.3 s) it changes nothing.
  for (const double at : {0.0, 0.1, 0.2, 0.47}) {
    SCOPED_TRACE(at);
    showSettled(0);
    tour.next();
    wait(at);
    tour.dismissed(0);
    tour.dismissed(1);
    wait(1.0);
    EXPECT_EQ(tour.step.get(), 1);
    EXPECT_FALSE(settings.tourDone.get());
  }
  EXPECT_TRUE(logs.empty());
  tour.dismissed(1);
  EXPECT_EQ(tour.step.get(), std::nullopt);
  EXPECT_TRUE(settings.tourDone.get());
  EXPECT_EQ(logs, std::vector<std::string>{"tour skipped"});
}

TEST_F(TourFixture, AClosingReportOfAnotherStepChangesNothing) {
  showSettled(3);
  tour.dismissed(2);
  tour.dismissed(4);
  EXPECT_EQ(tour.step.get(), 3);
  EXPECT_FALSE(settings.tourDone.get());
  EXPECT_TRUE(logs.empty());
}

TEST_F(TourFixture, WeiterWalksAllElevenStepsAndFertigFinishes) {
  tour.start();
  wait(1);
  for (int i = 0; i < Tour::count(); ++i) {
    ASSERT_EQ(tour.step.get(), i);
    tour.next();
    wait(1);
  }
  EXPECT_EQ(tour.step.get(), std::nullopt);
  EXPECT_TRUE(settings.tourDone.get());
  EXPECT_EQ(logs, (std::vector<std::string>{"tour started", "tour finished"}));
  // Nothing is shown any more: "Weiter" without a step does nothing.
  tour.next();
  wait(1);
  EXPECT_EQ(tour.step.get(), std::nullopt);
}

TEST_F(TourFixture, ZurueckGoesBackExceptOnTheFirstStep) {
  showSettled(0);
  tour.back();
  EXPECT_FALSE(tour.moving());
  EXPECT_EQ(tour.step.get(), 0);
  showSettled(3);
  tour.back();
  wait(1);
  EXPECT_EQ(tour.step.get(), 2);
}

TEST_F(TourFixture, UeberspringenEndsTheTourAsSkipped) {
  showSettled(6);
  tour.skip();
  EXPECT_EQ(tour.step.get(), std::nullopt);
  EXPECT_TRUE(settings.tourDone.get());
  EXPECT_EQ(logs, std::vector<std::string>{"tour skipped"});
  // The closing report of the bubble that this closed comes after; it finds no step.
  tour.dismissed(6);
  EXPECT_EQ(logs, std::vector<std::string>{"tour skipped"});
}

TEST_F(TourFixture, AStartRestartsARunningOrEndedTourAtTheFirstStepAndTourDoneStays) {
  showSettled(7);
  tour.start();
  wait(1);
  EXPECT_EQ(tour.step.get(), 0);
  tour.skip();
  ASSERT_TRUE(settings.tourDone.get());
  tour.start();
  wait(1);
  EXPECT_EQ(tour.step.get(), 0);
  EXPECT_TRUE(settings.tourDone.get());
  EXPECT_EQ(logs, (std::vector<std::string>{"tour started", "tour skipped", "tour started"}));
}

TEST(Tour, AnyTarnwickVariableBlocksTheStartByItself) {
  struct Case {
    std::vector<std::string> environment;
    bool blocked;
  };
  const Case cases[] = {
      {{}, false},
      {{"HOME=/root", "LANG=de_DE.UTF-8"}, false},
      {{"HOME=/root", "TARNWICK_HISTORY_ROOT=/tmp/x"}, true},
      {{"TARNWICK_ANYTHING="}, true},
      {{"XTARNWICK_SNAPSHOT=1", "tarnwick_snapshot=1"}, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> pointers;
    std::vector<std::string> copies = c.environment;
    for (std::string& s : copies) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    EXPECT_EQ(Tour::blockedByEnvironment(pointers.data()), c.blocked) << ::testing::PrintToString(c.environment);
  }
}

}  // namespace
}  // namespace quindle::app
