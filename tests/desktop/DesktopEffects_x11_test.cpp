// The waits every desktop action goes through: done again only while its effect has not shown, never once it
// has, and a failure that says what was awaited and what was there instead. Run on a virtual clock of
// short spans: no desktop is needed to see the rules kept.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/desktop/support/Effect.h"

namespace quindle::testsupport {
namespace {

using namespace std::chrono_literals;

struct Case {
  const char* name;
  int effectAfter;  // the action's effect shows once it was done this often; 0: it stands already
  int refusals;     // the first this many actions are refused
  int wantActs;     // how often it must have been done
};

TEST(DesktopEffects, AnActionIsDoneAgainOnlyUntilItsEffectShows) {
  const Case cases[] = {
      {"the effect stands already: nothing is done", 0, 0, 0},
      {"the first action takes", 1, 0, 1},
      {"two actions lost", 3, 0, 3},
      {"refused twice, then taken", 1, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int acts = 0;
    int taken = 0;
    const Awaited result = actUntil(
        "the effect",
        [&] {
          ++acts;
          if (acts <= c.refusals) return false;
          ++taken;
          return true;
        },
        [&] {
          return Look{taken >= c.effectAfter, std::to_string(taken) + " taken"};
        },
        10s, 20ms);
    EXPECT_TRUE(result);
    EXPECT_EQ(acts, c.wantActs);
  }
}

TEST(DesktopEffects, AFailureNamesWhatWasAwaitedWhatWasSeenAndTheRefusals) {
  int acts = 0;
  const Awaited lost = actUntil(
      "window 5 to be the active window", [&] { return ++acts % 2 == 0; },
      [] {
        return Look{false, "window 7 active"};
      },
      300ms, 20ms);
  ASSERT_FALSE(lost);
  const std::string message = lost.message();
  EXPECT_NE(message.find("awaited window 5 to be the active window"), std::string::npos) << message;
  EXPECT_NE(message.find("seen instead: window 7 active"), std::string::npos) << message;
  EXPECT_NE(message.find("refused"), std::string::npos) << message;
  EXPECT_GT(acts, 1) << "an action without its effect is done again";

  const Awaited waited = waitForEffect(
      "CLIPBOARD to hold \"x\"",
      [] {
        return Look{false, "\"\""};
      },
      100ms, 10ms);
  ASSERT_FALSE(waited);
  EXPECT_NE(std::string(waited.message()).find("awaited CLIPBOARD to hold \"x\""), std::string::npos);
  // Read as a plain bool where one was read before.
  const bool asBool = waited;
  EXPECT_FALSE(asBool);
}

}  // namespace
}  // namespace quindle::testsupport
