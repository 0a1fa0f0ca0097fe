// Runs short commands off the main thread and hands their output back on the main loop: how the target
// sources ask the terminal multiplexer and the desktop's opener. Each run waits on a thread of its own,
// so a slow command never holds up another, and the main thread never waits for any.
//
// Thread rules: run() on the main thread; completions run on the scheduler's loop, exactly once, unless
// the runner has been destroyed first (then never). Destroying the runner ends the commands still running.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/Scheduler.h"
#include "platform/foundation/process/RunCommand.h"

namespace quindle::app {

using Command = platform::process::Command;

class CommandRunner {
 public:
  using Completion = std::function<void(std::optional<std::string>)>;

  explicit CommandRunner(Scheduler& scheduler);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Runs the command with the time limit; the completion gets its trimmed output, or nothing (see
  // platform::process::runCommand for every case that gives nothing).
  void run(Command command, std::chrono::milliseconds limit, Completion completion);

  // The same, blocking the calling thread; for work that is already off the main thread.
  [[nodiscard]] std::optional<std::string> runNow(const Command& command, std::chrono::milliseconds limit);

  // Runs `work` (which may call runNow) on a thread of its own and hands its result to `done` on the loop.
  template <class Result>
  void perform(std::function<Result()> work, std::function<void(Result)> done) {
    dispatch([work = std::move(work), done = std::move(done)]() mutable -> std::function<void()> {
      return [result = work(), done = std::move(done)]() mutable { done(std::move(result)); };
    });
  }

 private:
  struct Shared;
  // Runs the job on a thread of its own, then the continuation it returns on the loop.
  void dispatch(std::function<std::function<void()>()> job);

  Scheduler& scheduler_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quindle::app
