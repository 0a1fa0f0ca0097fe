// Runs a short-lived command and takes its standard output, under a time limit: the way the application
// asks other programs (a terminal multiplexer, the desktop's opener) for a line of text. The command's
// arguments go to it as they are, one by one; nothing passes through a shell.
//
// Thread rules: blocking; call from a worker thread. Reentrant: several commands may run at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quindle::platform::process {

struct Command {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
};

struct RunLimits {
  std::chrono::milliseconds time{2000};
  // Output beyond this many bytes makes the run fail instead of filling memory.
  std::size_t outputBytes = 4u << 20;
  // After the time limit the command's process group gets SIGTERM, and SIGKILL when it is still there
  // after this grace.
  std::chrono::milliseconds grace{200};
};

// The command's standard output, decoded as strict UTF-8 and trimmed of white space and line breaks at
// both ends (it may be empty). Nothing when the program cannot be found or started, ends with a
// non-zero status or by a signal, outlives the time limit (its whole process group is then ended), writes
// more than the output limit or output that is not UTF-8, or when `cancel` becomes true meanwhile.
// Standard input is empty and standard error discarded.
[[nodiscard]] std::optional<std::string> runCommand(const Command& command, const RunLimits& limits = {},
                                                    const std::atomic<bool>* cancel = nullptr);

// The full path of an executable: `name` itself when it holds a slash, else the first match on PATH;
// nothing when there is none.
[[nodiscard]] std::optional<std::string> findExecutable(const std::string& name);

}  // namespace quindle::platform::process
