#include "app/entry/ActivationBurst.h"

#include <algorithm>

namespace quindle::app {

bool ActivationBurst::startsBurst(Clock::duration gap) const {
  if (gap >= kCalm) return true;
  if (gap < kQuiet) return false;
  // The longest recent gap, not the last one: a flood with an uneven pace (two quick requests, a pause, two
  // more) must not show the window at each pause.
  const Clock::duration rhythm = *std::max_element(gaps_.begin(), gaps_.end());
  return gap >= kBreak * rhythm;
}

ActivationBurst::Verdict ActivationBurst::take(Clock::time_point now, Clock::duration deaf) {
  Verdict verdict;
  if (!last_) {
    verdict.show = true;
  } else {
    const Clock::duration gap = std::max(Clock::duration::zero(), now - *last_ - deaf);
    verdict.show = startsBurst(gap);
    if (gap >= kCalm) {
      // A calm ends whatever went before it; the pace of the next burst is its own.
      gaps_.fill(Clock::duration::zero());
    } else {
      // The gap that starts a burst is remembered too: a program asking at a slow pace shows the window at its
      // second request and then no more.
      gaps_[nextGap_] = gap;
      nextGap_ = (nextGap_ + 1) % kRhythm;
    }
  }
  last_ = now;
  if (verdict.show) return verdict;
  ++ignored_;
  if (!reported_ || now - *reported_ >= kReportEvery) {
    verdict.ignored = ignored_;
    ignored_ = 0;
    reported_ = now;
  }
  return verdict;
}

}  // namespace quindle::app
