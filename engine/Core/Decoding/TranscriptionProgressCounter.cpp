/*
 * Computes the progress ratio from two atomic counts.
 */
#include "engine/Core/Decoding/TranscriptionProgressCounter.h"

namespace quindle::engine {

double TranscriptionProgressCounter::fractionCompleted() const noexcept {
  // A single load serves both the test and the division, so a concurrent reset cannot make the
  // divisor zero.
  const auto total = totalUnitCount();
  if (total <= 0) return 0.0;
  return static_cast<double>(completedUnitCount()) / static_cast<double>(total);
}

}  // namespace quindle::engine
