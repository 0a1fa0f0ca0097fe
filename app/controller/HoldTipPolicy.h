// The tip under the countdown, for one dictation: whether it has been shown in it, and whether the user
// has already acted on its advice (then it stays away until the next recording).
#pragma once

namespace quindle::app {

struct HoldTipPolicy {
  bool shownThisDictation = false;
  bool dismissed = false;

  struct Decision {
    bool show = false;
    int counter = 0;  // the dictations the tip has been shown in, as stored afterwards
  };
  // A countdown of this dictation: the tip shows again in a dictation that showed it already, and in a new
  // one while fewer than `limit` dictations have shown it; never once its advice was followed.
  [[nodiscard]] Decision countdown(int counter, int limit) {
    if (dismissed) return {false, counter};
    if (shownThisDictation) return {true, counter};
    if (counter <= limit - 1) {
      shownThisDictation = true;
      return {true, counter + 1};
    }
    return {false, counter};
  }

  friend bool operator==(const HoldTipPolicy&, const HoldTipPolicy&) = default;
};

}  // namespace quindle::app
