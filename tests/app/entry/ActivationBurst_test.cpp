#include "app/entry/ActivationBurst.h"

#include <gtest/gtest.h>

#include <algorithm>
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

  // Once it is quiet for a second, the next request shows the window again; one within the second does not, nor
  // one a second later (two requests a second apart are a new pace), but one after twice that pause does.
  const Clock::time_point after = t0 + 1'000'000ms + ActivationBurst::kQuiet;
  EXPECT_TRUE(burst.take(after).show);
  EXPECT_FALSE(burst.take(after + 999ms).show);
  EXPECT_FALSE(burst.take(after + 999ms + 1000ms).show);
  EXPECT_TRUE(burst.take(after + 999ms + 1000ms + 2000ms).show);
}

// While the process's loop was held up (a busy machine, a window being built), a flood's requests waited
// unread; the first read afterwards came in the flood's pace, not after a pause. A pause while it listened still
// starts a new burst, held-up time or not.
TEST(ActivationBurst, TimeTheProcessCouldNotListenIsNoPause) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;
    std::chrono::milliseconds deaf;
    bool shows;
  };
  const Case cases[] = {
      {"held up through the whole gap", 1500ms, 1500ms, false},
      {"held up for all but a few milliseconds", 3000ms, 2990ms, false},
      {"held up for longer than the calm", 12000ms, 11900ms, false},
      {"a second of listening beside the held-up time", 2500ms, 1000ms, true},
      {"a calm of listening after being held up", 13000ms, 2000ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivationBurst burst;
    const Clock::time_point t0{};
    EXPECT_TRUE(burst.take(t0).show);
    for (int i = 1; i <= 100; ++i) EXPECT_FALSE(burst.take(t0 + std::chrono::milliseconds(i)).show);
    EXPECT_EQ(burst.take(t0 + 100ms + c.gap, c.deaf).show, c.shows);
  }
}

// A program that asks at a steady pace, however slow, brings the window to the front at most twice: at its
// first request and at its second, which is the first to show its pace. An "activate" every 1.2 s, just past the
// quiet second, brought it to the front each time, so a dictation could land in it instead of the target.
TEST(ActivationBurst, AProgramAskingAtAnyPaceBelowTheCalmShowsTheWindowOnlyAsItBegins) {
  struct Case {
    const char* name;
    std::chrono::milliseconds pace;
    int shows;
  };
  const Case cases[] = {
      {"every millisecond", 1ms, 1}, {"every half second", 500ms, 1}, {"every 1.2 s", 1200ms, 2},
      {"every 2 s", 2000ms, 2},      {"every 5 s", 5000ms, 2},        {"every 9.9 s", 9900ms, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivationBurst burst;
    const Clock::time_point t0{};
    int shown = 0;
    for (int i = 0; i < 200; ++i) shown += burst.take(t0 + i * c.pace).show ? 1 : 0;
    EXPECT_EQ(shown, c.shows);

    // The program stops; the user asks after a pause of more than twice its pace, and the window comes.
    const Clock::time_point after = t0 + 199 * c.pace + std::max<Clock::duration>(2 * c.pace, ActivationBurst::kQuiet);
    EXPECT_TRUE(burst.take(after).show);
  }
}

TEST(ActivationBurst, AnUnevenPaceIsOneBurst) {
  // Two quick requests and a pause, again and again; and a pace that wanders between 1 and 1.9 s.
  ActivationBurst pairs;
  ActivationBurst wandering;
  const Clock::time_point t0{};
  Clock::time_point atPairs = t0;
  Clock::time_point atWandering = t0;
  int pairsShown = 0;
  int wanderingShown = 0;
  for (int i = 0; i < 300; ++i) {
    atPairs += i % 2 == 0 ? 100ms : 3000ms;
    atWandering += 1000ms + std::chrono::milliseconds((i * 397) % 900);
    pairsShown += pairs.take(atPairs).show ? 1 : 0;
    wanderingShown += wandering.take(atWandering).show ? 1 : 0;
  }
  EXPECT_LE(pairsShown, 2);
  EXPECT_LE(wanderingShown, 2);
}

TEST(ActivationBurst, RequestsAtAPersonsPaceEachShowTheWindow) {
  // Starts from a launcher: now and then, or a second try soon after the first, each after a calm.
  const std::chrono::milliseconds gaps[] = {0ms, 15s, 3s, 40s, 1500ms, 10s, 2min};
  ActivationBurst burst;
  Clock::time_point at{};
  for (const auto gap : gaps) {
    at += gap;
    const auto verdict = burst.take(at);
    EXPECT_TRUE(verdict.show) << "after " << gap.count() << " ms";
    EXPECT_FALSE(verdict.ignored.has_value()) << "nothing to report";
  }
}

}  // namespace
}  // namespace quindle::app
