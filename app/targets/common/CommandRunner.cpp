#include "app/targets/common/CommandRunner.h"

#include <condition_variable>
#include <thread>
#include <utility>

#include "platform/foundation/sync/Mutex.h"

namespace quindle::app {

// What the runner and its threads share: whether the runner still lives, and how many runs are out.
struct CommandRunner::Shared {
  std::atomic<bool> closing{false};
  platform::sync::Mutex mutex;
  std::condition_variable ended;
  bool alive GUARDED_BY(mutex) = true;
  int running GUARDED_BY(mutex) = 0;
};

CommandRunner::CommandRunner(Scheduler& scheduler) : scheduler_(scheduler), shared_(std::make_shared<Shared>()) {}

CommandRunner::~CommandRunner() {
  // The commands see `closing` within one waiting step and end their process groups.
  shared_->closing = true;
  platform::sync::MutexLock lock(shared_->mutex);
  shared_->alive = false;
  while (shared_->running > 0) shared_->ended.wait(lock.native());
}

void CommandRunner::run(Command command, std::chrono::milliseconds limit, Completion completion) {
  perform<std::optional<std::string>>(
      [shared = shared_, command = std::move(command), limit] {
        platform::process::RunLimits limits;
        limits.time = limit;
        return platform::process::runCommand(command, limits, &shared->closing);
      },
      std::move(completion));
}

void CommandRunner::dispatch(std::function<std::function<void()>()> job) {
  {
    platform::sync::MutexLock lock(shared_->mutex);
    ++shared_->running;
  }
  std::thread([shared = shared_, scheduler = &scheduler_, job = std::move(job)]() mutable {
    auto continuation = job();
    platform::sync::MutexLock lock(shared->mutex);
    // The scheduler outlives the runner, and the runner cannot be gone while this lock is held.
    if (shared->alive) {
      scheduler->post([shared, continuation = std::move(continuation)] {
        if (!shared->closing) continuation();
      });
    }
    --shared->running;
    shared->ended.notify_all();
  }).detach();
}

std::optional<std::string> CommandRunner::runNow(const Command& command, std::chrono::milliseconds limit) {
  platform::process::RunLimits limits;
  limits.time = limit;
  return platform::process::runCommand(command, limits, &shared_->closing);
}

}  // namespace quindle::app
