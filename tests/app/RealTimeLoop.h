// Runs a VirtualScheduler in real time, for tests with real outside events: its fd watches are polled
// and its clock follows the wall clock.
#pragma once

#include "app/base/VirtualScheduler.h"

#include <chrono>
#include <functional>

namespace quindle::testsupport {

// Runs `loop` for `span`; stops early once `done` (when given) is true. Returns whether `done` became true.
inline bool runLoop(app::VirtualScheduler& loop, std::chrono::milliseconds span,
                    const std::function<bool()>& done = {}) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto last = start;
  for (;;) {
    const auto now = Clock::now();
    loop.advance(now - last);
    last = now;
    if (done && done()) return true;
    if (now - start >= span) return false;
    loop.pollFds(std::chrono::milliseconds(5));
  }
}

}  // namespace quindle::testsupport
