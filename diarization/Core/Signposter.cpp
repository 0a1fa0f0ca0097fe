/*
 * Ends a timed interval by logging its elapsed seconds.
 */
#include "diarization/Core/Signposter.h"

#include "platform/foundation/text/NumberText.h"

namespace quindle::diarization {

void Signposter::Interval::end() {
  if (ended_) return;
  ended_ = true;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
  // The owner is held by plain pointer, so the Signposter must still exist when end() runs.
  owner_->logger_.debug(name_ + ": " + platform::text::describeNumber(seconds) + " s");
}

}  // namespace quindle::diarization
