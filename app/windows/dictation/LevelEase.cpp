#include "app/windows/dictation/LevelEase.h"

namespace quindle::app {

void LevelEase::aim(double level, Clock::time_point now) {
  from_ = at(now);
  to_ = level;
  start_ = now;
}

double LevelEase::at(Clock::time_point now) const {
  if (from_ == to_ || now - start_ >= kDuration) return to_;
  const double t = std::chrono::duration<double>(now - start_) / std::chrono::duration<double>(kDuration);
  const double left = 1 - (t < 0 ? 0 : t);
  return from_ + (to_ - from_) * (1 - left * left * left);
}

// Judged by what is shown: within a microsecond of the end the curve already rounds to the target, and a
// frame timer that fired there kept running for one more frame with nothing left to draw.
bool LevelEase::arrived(Clock::time_point now) const { return at(now) == to_; }

}  // namespace quindle::app
