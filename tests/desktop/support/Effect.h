// Waiting for what a desktop action did, not for a moment: an action on a busy desktop (a key, a click, an
// accessible action, a window's activation or move, a selection's read) takes effect when the programs
// involved get to it, which may be many seconds later. A wait returns as soon as the effect shows; only a
// failing one waits out its deadline, and its message names what was awaited and what was seen instead.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace quindle::testsupport {

// How long a desktop action may take to show its effect before a test calls it lost.
inline constexpr std::chrono::milliseconds kEffectDeadline = std::chrono::seconds(60);
// How long a program of the tests' own (an instrumented Qt program) may take to start and say it is ready: on
// two processors shared by a whole run's programs one took more than a minute.
inline constexpr std::chrono::milliseconds kStartDeadline = std::chrono::seconds(180);
// How long an action that may safely be done twice is given before it is done again: a window manager or an
// application that dropped a request (seen under load) is asked again instead of waited for to the end.
inline constexpr std::chrono::milliseconds kActAgainAfter = std::chrono::seconds(5);

// The outcome of a wait for an effect: true as soon as it showed; else false, its message naming what was
// awaited and what was seen. In an assertion it reports that message; elsewhere it reads as a plain bool, so
// that a helper that waits can stand where one that acted once stood.
class Awaited : public ::testing::AssertionResult {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): made from the results of the waits below
  Awaited(::testing::AssertionResult result) : ::testing::AssertionResult(std::move(result)) {}
  // NOLINTNEXTLINE(google-explicit-constructor): read where a bool was read before
  operator bool() const { return static_cast<bool>(static_cast<const ::testing::AssertionResult&>(*this)); }
};

// The state of the desktop as one look finds it: whether the awaited effect shows, and if not, what does.
struct Look {
  bool done = false;
  std::string seen;
};

// The pause before the next look after one that took `looked`: at least `step`, and twice the look, so that
// a look that is expensive (a walk of a whole accessibility tree, answered element by element by the
// application under test) takes at most a third of the time, and the processor it would take goes to the
// programs whose effect is awaited. At most two seconds, which a passing test may lose once.
std::chrono::milliseconds pauseAfterLook(std::chrono::steady_clock::duration looked,
                                         std::chrono::milliseconds step = std::chrono::milliseconds(50));

// Looks every `step` (or as pauseAfterLook paces an expensive look) until the effect shows or `deadline`
// passes.
Awaited waitForEffect(const std::string& awaited, const std::function<Look()>& look,
                      std::chrono::milliseconds deadline = kEffectDeadline,
                      std::chrono::milliseconds step = std::chrono::milliseconds(50));

// Does `act`, then looks for its effect; when it has not shown after `again`, does it again, until `deadline`.
// Only for actions that do no harm done twice (activating or moving a window, choosing a page): one that
// toggles would undo itself. `act` returning false (the tool or the bus refused) counts as not done yet.
Awaited actUntil(const std::string& awaited, const std::function<bool()>& act, const std::function<Look()>& look,
                 std::chrono::milliseconds deadline = kEffectDeadline,
                 std::chrono::milliseconds again = kActAgainAfter);

}  // namespace quindle::testsupport
