/*
 * Polls a caller's look until it reports the effect done or the deadline has passed. waitForEffect
 * only watches, while actUntil alternates between acting and watching. Both space their looks with
 * pauseAfterLook and build the failure message with lost. Looks and actions run on the calling
 * thread and are not interrupted, so a slow one can overrun the deadline.
 */
#include "tests/desktop/support/Effect.h"

#include <algorithm>
#include <thread>

namespace quindle::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

::testing::AssertionResult lost(const std::string& awaited, const Look& last, Clock::time_point since, int tries) {
  // Dividing by 1000.0 keeps the fraction: 61500 ms prints as 61.5 s.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  auto failure = ::testing::AssertionFailure();
  failure << "awaited " << awaited << " for " << waited.count() / 1000.0 << " s";
  if (tries > 1) failure << " (" << tries << " tries)";
  return failure << "; seen instead: " << (last.seen.empty() ? std::string("(nothing said)") : last.seen);
}

// Times one look, for pauseAfterLook.
Look timedLook(const std::function<Look()>& look, Clock::duration& took) {
  const auto started = Clock::now();
  Look seen = look();
  took = Clock::now() - started;
  return seen;
}

}  // namespace

std::chrono::milliseconds pauseAfterLook(std::chrono::steady_clock::duration looked, std::chrono::milliseconds step) {
  const auto twice = std::chrono::duration_cast<std::chrono::milliseconds>(2 * looked);
  // With a step of 50 ms, a 10 ms look pauses 50 ms, a 300 ms look 600 ms and a 1500 ms look 2000
  // ms. The inner max keeps the upper bound from falling below a step over two seconds, which
  // std::clamp does not allow.
  return std::clamp(twice, step, std::max(step, std::chrono::milliseconds(2000)));
}

Awaited waitForEffect(const std::string& awaited, const std::function<Look()>& look, std::chrono::milliseconds deadline,
                      std::chrono::milliseconds step) {
  const auto since = Clock::now();
  for (;;) {
    Clock::duration took{};
    const Look now = timedLook(look, took);
    if (now.done) return ::testing::AssertionSuccess();
    // Checked after the look, so an effect found by a late last look still counts as success.
    if (Clock::now() - since >= deadline) return lost(awaited, now, since, 1);
    std::this_thread::sleep_for(pauseAfterLook(took, step));
  }
}

Awaited actUntil(const std::string& awaited, const std::function<bool()>& act, const std::function<Look()>& look,
                 std::chrono::milliseconds deadline, std::chrono::milliseconds again) {
  const auto since = Clock::now();
  Look last;
  int tries = 0;
  int refused = 0;
  for (;;) {
    // The effect may already stand (a window already active): then nothing is done at all.
    last = look();
    if (last.done) return ::testing::AssertionSuccess();
    // Stands before the action, so nothing new is started once the deadline has passed.
    if (Clock::now() - since >= deadline) {
      if (refused > 0) last.seen += " (the action was refused " + std::to_string(refused) + " times)";
      return lost(awaited, last, since, tries);
    }
    ++tries;
    if (!act()) {
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Goes back to the look at the top, since the effect may show despite the refusal.
      continue;
    }
    const auto actedAt = Clock::now();
    // The interval starts once the action has returned, so a slow action does not shorten its own
    // watch. With the defaults, each try is watched for about 5 s within the 60 s in total.
    while (Clock::now() - actedAt < again && Clock::now() - since < deadline) {
      Clock::duration took{};
      last = timedLook(look, took);
      if (last.done) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(pauseAfterLook(took));
    }
  }
}

}  // namespace quindle::testsupport
