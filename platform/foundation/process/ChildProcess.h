// A child process started with posix_spawn, its standard input and output on pipes and its standard
// error on /dev/null (or inherited). The object owns the process: destroying it closes the pipes and
// reaps the child, killing it first if it has not ended on its own.
//
// Thread rules: pid(), isRunning(), signal() and tryWait() may be called from any thread, also while
// another thread is blocked reading or writing the pipes; the pipe descriptors stay open until
// closeStdin()/closeStdout() or destruction, which the owner must not race with pipe I/O.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "platform/foundation/sync/Mutex.h"

namespace quindle::platform::process {

// How a child ended: by exit(code) or by a signal.
struct ExitStatus {
  bool exited = false;  // true: `code` is the exit status; false: `signal` ended it
  int code = 0;
  int signal = 0;

  [[nodiscard]] bool success() const { return exited && code == 0; }
  [[nodiscard]] std::string describe() const;
};

struct SpawnOptions {
  bool pipeStdin = true;      // false: the child inherits ours
  bool pipeStdout = true;     // false: the child inherits ours
  bool discardStderr = true;  // false: the child inherits ours
  // true: the child leads a process group of its own, so that signalGroup() also reaches what it starts.
  bool newProcessGroup = false;
  // Complete environment ("NAME=value"); absent: the caller's environment unchanged.
  std::optional<std::vector<std::string>> environment;
};

class ChildProcess {
 public:
  // Starts `program` (a path; no PATH search) with argv[0] = program followed by `args`.
  // Throws std::system_error when the pipes cannot be made or the program cannot be started.
  [[nodiscard]] static ChildProcess spawn(const std::string& program, const std::vector<std::string>& args,
                                          const SpawnOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Write end of the child's standard input, -1 when not piped or closed.
  [[nodiscard]] int stdinFd() const { return stdin_; }
  // Read end of the child's standard output, -1 when not piped or closed.
  [[nodiscard]] int stdoutFd() const { return stdout_; }
  void closeStdin();
  void closeStdout();

  // False once the child has ended (it is reaped then, and its status kept).
  [[nodiscard]] bool isRunning();
  // Sends `sig` unless the child has already been reaped; false when nothing was sent.
  bool signal(int sig);
  // Sends `sig` to the child's process group (spawned with newProcessGroup), including members left
  // after the child itself has ended; false when nothing was sent.
  bool signalGroup(int sig);
  // The exit status if the child has ended, without blocking.
  [[nodiscard]] std::optional<ExitStatus> tryWait();
  // Blocks until the child ends.
  ExitStatus wait();

 private:
  ChildProcess() = default;
  void release() noexcept;

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  // Guards reaping against signalling, so that a signal never reaches a recycled pid.
  mutable platform::sync::Mutex mutex_;
  std::optional<ExitStatus> status_ GUARDED_BY(mutex_);  // set once reaped
};

}  // namespace quindle::platform::process
