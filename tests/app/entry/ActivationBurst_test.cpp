#include "app/entry/ActivationBurst.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using Clock = ActivationBurst::Clock;

TEST(ActivationBurst, AFloodShowsTheWindowOnceAndIsCountedEveryTenSeconds) {
  ActivationBurst burst;
  const Clock::time_point t0{};
  EXPECT_TRUE(burst.take(t0).show);
  // A million requests a millisecond apart: 1000 s of flood, never a second showing.
  int shown = 0;
  int reports = 0;
  std::uint64_t counted = 0;
  for (int i = 1; i <= 1'000'000; ++i) {
    const auto verdict = burst.take(t0 + std::chrono::milliseconds(i));
    shown += verdict.show ? 1 : 0;
    if (verdict.ignored) {
      ++reports;
      counted += *verdict.ignored;
    }
  }
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(reports, 100) << "one log line every ten seconds of flood";
  // The requests of the flood's last ten seconds wait for the next report.
  EXPECT_GE(counted, 1'000'000u - 10'000u);
  EXPECT_LE(counted, 1'000'000u);

  // Once it is quiet for a second, the next request shows the window again.
  const Clock::time_point after = t0 + 1'000'000ms + ActivationBurst::kQuiet;
  EXPECT_TRUE(burst.take(after).show);
  EXPECT_FALSE(burst.take(after + 999ms).show);
  EXPECT_TRUE(burst.take(after + 999ms + 1000ms).show);
}

TEST(ActivationBurst, StartsASecondApartEachShowTheWindow) {
  ActivationBurst burst;
  const Clock::time_point t0{};
  for (int i = 0; i < 5; ++i) {
    const auto verdict = burst.take(t0 + std::chrono::seconds(i));
    EXPECT_TRUE(verdict.show) << i;
    EXPECT_FALSE(verdict.ignored.has_value()) << "nothing to report";
  }
}

}  // namespace
}  // namespace quindle::app
