// The tip under the countdown, for one dictation: whether it has been shown in it, and whether the user
// has already acted on its advice (then it stays away until the next recording).
#pragma once

namespace quindle::app {

struct HoldTipPolicy {
  bool shownThisDictation = false;
  bool dismissed = false;

  friend bool operator==(const HoldTipPolicy&, const HoldTipPolicy&) = default;
};

}  // namespace quindle::app
