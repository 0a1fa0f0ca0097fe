// The recording rings' ease-out sampled at chosen moments: where it stands along the curve, its arrival at
// the target, and a new level taken from where the rings stand rather than from the old target.
#include "app/windows/dictation/LevelEase.h"

#include <gtest/gtest.h>

namespace quindle::app {
namespace {

using std::chrono::milliseconds;

TEST(LevelEase, EasesOutAndArrivesAtTheTargetAfterItsDuration) {
  const LevelEase::Clock::time_point t0{};
  LevelEase ease(0.2);
  ease.aim(1.0, t0);
  struct Case {
    int ms;
    double expected;  // 0.2 + 0.8 * (1 - (1 - t / 0.12)^3)
    bool arrived;
  };
  const Case cases[] = {{0, 0.2, false},
                        {30, 0.2 + 0.8 * (1 - 0.75 * 0.75 * 0.75), false},
                        {60, 0.2 + 0.8 * 0.875, false},
                        {119, 0.2 + 0.8 * (1 - (1.0 / 120) * (1.0 / 120) * (1.0 / 120)), false},
                        {120, 1.0, true},
                        {5000, 1.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_NEAR(ease.at(t0 + milliseconds(c.ms)), c.expected, 1e-12);
    EXPECT_EQ(ease.arrived(t0 + milliseconds(c.ms)), c.arrived);
  }
  EXPECT_EQ(ease.at(t0 + milliseconds(120)), 1.0) << "exactly the target, not a value near it";
  EXPECT_EQ(ease.target(), 1.0);
}

TEST(LevelEase, HasArrivedOnceTheShownLevelIsTheTarget) {
  // Just before the end the curve rounds to the target: the rings show it, so nothing is left to ease.
  const LevelEase::Clock::time_point t0{};
  LevelEase ease(0.2);
  ease.aim(1.0, t0);
  const auto end = t0 + LevelEase::kDuration;
  for (const auto before : {std::chrono::nanoseconds(1), std::chrono::nanoseconds(100),
                            std::chrono::nanoseconds(100'000), std::chrono::nanoseconds(1'000'000)}) {
    SCOPED_TRACE(before.count());
    EXPECT_EQ(ease.arrived(end - before), ease.at(end - before) == 1.0);
  }
  EXPECT_TRUE(ease.arrived(end - std::chrono::nanoseconds(1))) << "a nanosecond before the end shows the target";
  EXPECT_FALSE(ease.arrived(end - std::chrono::milliseconds(1)));
}

TEST(LevelEase, ANewLevelStartsFromWhereTheRingsStand) {
  const LevelEase::Clock::time_point t0{};
  LevelEase ease(0);
  ease.aim(1.0, t0);
  const auto mid = t0 + milliseconds(40);
  const double standing = ease.at(mid);
  ease.aim(0.0, mid);
  EXPECT_DOUBLE_EQ(ease.at(mid), standing) << "no jump when the level changes direction";
  EXPECT_LT(ease.at(mid + milliseconds(30)), standing);
  EXPECT_GT(ease.at(mid + milliseconds(30)), 0.0);
  EXPECT_EQ(ease.at(mid + milliseconds(120)), 0.0);
}

TEST(LevelEase, AnEaseToWhereItStandsHasArrived) {
  LevelEase ease(0.4);
  EXPECT_TRUE(ease.arrived(LevelEase::Clock::time_point{}));
  EXPECT_EQ(ease.at(LevelEase::Clock::now()), 0.4);
}

}  // namespace
}  // namespace quindle::app
