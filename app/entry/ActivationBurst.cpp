#include "app/entry/ActivationBurst.h"

namespace quindle::app {

ActivationBurst::Verdict ActivationBurst::take(Clock::time_point now) {
  Verdict verdict;
  verdict.show = !last_ || now - *last_ >= kQuiet;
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
