// The application's engine helpers stopped (SIGSTOP) until release() or the end of the scope: a file job
// that needs them holds at its step, however long a walk of the bus takes on a busy machine, so that a test
// looks at a running job as a state it holds, not as a moment it hopes to catch. Only the helpers are
// stopped: a short-lived child the application waits for (a desktop tool) is left to end.
#pragma once

#include <signal.h>

#include <vector>

#include "tests/app/model/EngineHelpers.h"

namespace quindle::testsupport {

class HeldHelpers {
 public:
  explicit HeldHelpers(int app) : helpers_(engineHelpersOf(app)) {
    for (const int helper : helpers_) ::kill(helper, SIGSTOP);
  }
  ~HeldHelpers() { release(); }
  HeldHelpers(const HeldHelpers&) = delete;
  HeldHelpers& operator=(const HeldHelpers&) = delete;

  [[nodiscard]] bool holding() const { return !helpers_.empty(); }
  void release() {
    for (const int helper : helpers_) ::kill(helper, SIGCONT);
    helpers_.clear();
  }

 private:
  std::vector<int> helpers_;
};

}  // namespace quindle::testsupport
