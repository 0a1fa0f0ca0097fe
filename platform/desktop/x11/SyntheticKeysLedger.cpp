/*
 * Keeps a mutex-guarded list of expected key events, which senders fill through expect() before
 * sending and the observer empties through consume().
 */
#include "platform/desktop/x11/SyntheticKeysLedger.h"

#include <algorithm>

namespace quindle::platform::desktop::x11 {

SyntheticKeysLedger& SyntheticKeysLedger::process() {
  static SyntheticKeysLedger ledger;
  return ledger;
}

void SyntheticKeysLedger::expect(unsigned keycode, bool press, Clock::time_point now) {
  sync::MutexLock lock(mutex_);
  prune(now);
  records_.push_back({keycode, press, now + kLifetime});
}

bool SyntheticKeysLedger::consume(unsigned keycode, bool press, Clock::time_point now) {
  sync::MutexLock lock(mutex_);
  prune(now);
  // Key code and direction must both match, and one event removes one record, so two expected
  // presses of a key need two events.
  const auto it = std::find_if(records_.begin(), records_.end(),
                               [&](const Record& r) { return r.keycode == keycode && r.press == press; });
  if (it == records_.end()) return false;
  records_.erase(it);
  return true;
}

std::size_t SyntheticKeysLedger::pending() const {
  sync::MutexLock lock(mutex_);
  return records_.size();
}

// A record made at 0 ms still matches at 999 ms and is gone at 1000 ms.
void SyntheticKeysLedger::prune(Clock::time_point now) {
  std::erase_if(records_, [&](const Record& r) { return r.deadline <= now; });
}

}  // namespace quindle::platform::desktop::x11
