// The engine helper of a running application, found as its child started with "--engine-helper", and its end
// by SIGKILL, as a crash or the kernel's out-of-memory killer ends it: for the tests that cut a conversion
// short under the real application.
#pragma once

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/EngineHelper.h"
#include "tests/support/ProcessGroups.h"

namespace quindle::testsupport {

// The live children of the application `app` whose command line carries the engine helper's argument.
[[nodiscard]] inline std::vector<int> engineHelpersOf(int app) {
  std::vector<int> helpers;
  for (const int child : testing::liveChildrenOf(app)) {
    // The arguments, each ended by a NUL byte: the helper's is one of them, whole.
    std::ifstream in("/proc/" + std::to_string(child) + "/cmdline", std::ios::binary);
    for (std::string argument; std::getline(in, argument, '\0');) {
      if (argument == core::EngineHelper::argument) {
        helpers.push_back(child);
        break;
      }
    }
  }
  return helpers;
}

// SIGKILL to every engine helper of `app`; the helpers it hit.
inline std::vector<int> killEngineHelpers(int app) {
  std::vector<int> helpers = engineHelpersOf(app);
  for (const int helper : helpers) ::kill(helper, SIGKILL);
  return helpers;
}

}  // namespace quindle::testsupport
