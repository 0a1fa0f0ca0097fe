/*
 * Gives the calling thread its own mount namespace and remembers the outcome, a failure included,
 * for later calls on that thread.
 */
#include "tests/support/PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace quindle::testing {

std::string ensurePrivateMounts() {
  thread_local std::string outcome = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
    // The new namespace inherits shared propagation, which would still pass mounts on to the old
    // one.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making / private failed: ") + std::strerror(errno);
    return std::string();
  }();
  return outcome;
}

}  // namespace quindle::testing
