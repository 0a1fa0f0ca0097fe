// The waits every desktop action goes through: done again only while its effect has not shown, never once it
// has, and a failure that says what was awaited and what was there instead. Run on a virtual clock of
// short spans: no desktop is needed to see the rules kept.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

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

// A look that is expensive (a walk of a whole accessibility tree) takes the processor from the program whose
// effect is awaited: after a look, the wait pauses twice as long as the look took, so that looks take at
// most a third of the wait. Each look here takes at least 100 ms, so each round lasts at least 300 ms,
// however busy the machine: more looks than that fit in the time waited were looked too often.
TEST(DesktopEffects, AnExpensiveLookTakesAtMostAThirdOfTheWait) {
  const auto expensiveLook = [](int& looks) {
    return [&looks] {
      ++looks;
      std::this_thread::sleep_for(100ms);
      return Look{false, "not yet"};
    };
  };
  struct Wait {
    const char* name;
    std::function<Awaited(const std::function<Look()>&)> wait;
  };
  const Wait waits[] = {
      {"waitForEffect", [](const auto& look) { return waitForEffect("the effect", look, 1500ms, 20ms); }},
      {"actUntil",
       [](const auto& look) {
         return actUntil(
             "the effect", [] { return true; }, look, 1500ms, 10s);
       }},
  };
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.name);
    int looks = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.wait(expensiveLook(looks)));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // n looks, with a pause after each but two (actUntil looks once before it acts, and once more as its
    // deadline passes): n * 100 ms + (n - 2) * 200 ms at least.
    EXPECT_LE(looks * 300, waited.count() + 400) << looks << " looks of 100 ms in " << waited.count() << " ms";
  }
}

}  // namespace
}  // namespace quindle::testsupport
