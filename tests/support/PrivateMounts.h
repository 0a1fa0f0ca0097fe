// A mount namespace of the calling thread's own, made once per thread: mounts made after it stay private
// to the thread, so a test's mounts never reach the machine. Needs the right to mount (root).
#pragma once

#include <string>

namespace quindle::testing {

// Empty when the thread's mounts are private; else why they could not be made so.
[[nodiscard]] std::string ensurePrivateMounts();

}  // namespace quindle::testing
