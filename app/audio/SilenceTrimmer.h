// Cuts the silence before the first and after the last loud 20 ms frame of a finished recording, keeping
// `padding` seconds of it on each side. Pure; callable from any thread.
#pragma once

#include <vector>

namespace quindle::app {

class SilenceTrimmer {
 public:
  SilenceTrimmer() = delete;

  struct Result {
    std::vector<float> samples;
    double frontSeconds = 0;
    double tailSeconds = 0;
  };

  // Input that is too short (at most eight frames), has no loud frame, or comes with a sample rate below
  // 50 Hz is returned unchanged with zero cuts. A negative or NaN padding counts as none.
  [[nodiscard]] static Result trim(std::vector<float> samples, int sampleRate, double padding);
};

}  // namespace quindle::app
