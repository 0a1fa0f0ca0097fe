/*
 * Checks how an AutoPaste target prints and compares, and how long StaleGrantCache trusts one
 * probe before asking again. The cache gets its probe, clock and log as callbacks into the
 * StaleProbe fixture, so a test sets the answer, moves the clock, calls stale() and then reads the
 * probe count and the logged lines. Time passes through wait() alone, so no test sleeps.
 */
#include "app/delivery/AutoPaste.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quindle::app {
namespace {

using AutoPaste::StaleGrantCache;
using AutoPaste::Target;

TEST(AutoPasteTarget, PrintsItsCaseAndTextAsLogLinesShowThem) {
  EXPECT_EQ(Target::textField("AXTextField").printed(), R"(textField("AXTextField"))");
  EXPECT_EQ(Target::noTextField("nichts im Fokus").printed(), R"(noTextField("nichts im Fokus"))");
  EXPECT_EQ(Target::unknown("keine Bedienungshilfen").printed(), R"(unknown("keine Bedienungshilfen"))");
  EXPECT_EQ(Target::textField("AXButton"), Target::textField("AXButton"));
  // Equality takes in the case as well as the text: the same "AXButton" under two cases is two
  // targets.
  EXPECT_NE(Target::textField("AXButton"), Target::noTextField("AXButton"));
  EXPECT_NE(Target::textField("AXButton"), Target::textField("AXTextArea"));
}

// A probe answering from a script, on a clock the test moves.
class StaleProbe : public ::testing::Test {
 public:
  // The members these callbacks use are declared below and initialised after the cache, so no
  // callback may run before the fixture is built.
  StaleGrantCache cache{[this] {
                          ++probes;
                          return answer;
                        },
                        [this] { return now; }, [this](std::string_view line) { logs.emplace_back(line); }};
  void wait(double secs) {
    now += std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<double>(secs));
  }

  Scheduler::TimePoint now{};
  bool answer = false;
  int probes = 0;
  std::vector<std::string> logs;
};

TEST_F(StaleProbe, AnswersFromItsRecordForTwoSecondsEvenWhenTheGrantChanged) {
  EXPECT_FALSE(cache.stale());
  answer = true;
  wait(1.5);
  EXPECT_FALSE(cache.stale());
  EXPECT_EQ(probes, 1);
  // 1.5 s and 0.5 s make exactly 2 s: at that age the record no longer counts and the probe runs
  // again.
  wait(0.5);
  EXPECT_TRUE(cache.stale());
  EXPECT_EQ(probes, 2);
}

TEST_F(StaleProbe, ThreeStaleProbesInARowLogOnceAndAStaleProbeAfterAGoodOneLogsAgain) {
  answer = true;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(cache.stale());
    // 2.5 s outlasts the record, so each pass probes afresh.
    wait(2.5);
  }
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(logs, std::vector<std::string>{std::string(StaleGrantCache::kStaleLine)});
  answer = false;
  EXPECT_FALSE(cache.stale());
  wait(2.5);
  answer = true;
  // One stale probe is enough here, as the good one before it ended the row.
  EXPECT_TRUE(cache.stale());
  EXPECT_EQ(logs.size(), 2u);
}

TEST(AutoPasteGrant, AnXDisplayGrantNeverGoesStale) { EXPECT_FALSE(AutoPaste::staleGrant()); }

}  // namespace
}  // namespace quindle::app
