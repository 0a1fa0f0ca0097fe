// app/selftest/: the hidden modes chosen by environment variables before the application starts: the
// history, pages, window and file self-tests and the documentation pictures. Each runs the real models and
// windows, reports on standard output and ends the process. Uses the models, windows, field/, picker/, keys/.
//
// Which mode a start runs: the first, in the order history, pages, window, file, pictures, whose variables
// are complete. A variable counts as set when it is present; the folders and files named by a value
// (TARNWICK_FILETEST, TARNWICK_SNAPSHOT) must not be empty.
#pragma once

#include <functional>

namespace quindle::app {

enum class SelfTestMode { none, history, pages, window, file, snapshot };

// Looks a variable up: its value, or nullptr when it is not in the environment.
using EnvironmentLookup = std::function<const char*(const char* name)>;

[[nodiscard]] SelfTestMode chooseSelfTestMode(const EnvironmentLookup& environment);

}  // namespace quindle::app
