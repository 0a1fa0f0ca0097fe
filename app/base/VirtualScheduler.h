// A Scheduler on a virtual clock, for tests: nothing runs until the test asks. advance() moves the clock
// and runs every task that falls due on the way, in time order (tasks due at the same moment in the
// order they were scheduled); runPending() runs what is due without moving the clock. File descriptors
// are watched for real: pollFds() waits on them with poll(2).
//
// Thread rules as for Scheduler: post() from any thread, the rest from the test's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "app/base/Scheduler.h"

namespace quindle::app {

class VirtualScheduler final : public Scheduler {
 public:
  VirtualScheduler();

  TaskId post(Task task) override;
  TaskId after(Duration delay, Task task) override;
  TaskId every(Duration interval, Task task) override;
  TaskId watchReadable(int fd, Task onReadable) override;
  void cancel(TaskId id) override;
  [[nodiscard]] TimePoint now() const override;

  // Moves the clock forward by `by`, running every task due up to the new time. Returns how many ran.
  std::size_t advance(Duration by);
  // Runs the tasks due now, including those they post. Returns how many ran.
  std::size_t runPending();
  // Tasks waiting to run (posted, delayed or repeating); fd watches do not count.
  [[nodiscard]] std::size_t pendingCount() const;
  // When the next task falls due; nullopt-like max() when none waits.
  [[nodiscard]] TimePoint nextDue() const;

  // Waits up to `timeout` for input on the watched fds and calls the watchers of those that have some.
  // Returns how many watchers were called.
  std::size_t pollFds(std::chrono::milliseconds timeout);

 private:
  struct Timer {
    Task task;
    Duration interval{};  // zero for a one-shot task
  };
  using Key = std::pair<TimePoint, std::uint64_t>;  // due time, then scheduling order

  TaskId schedule(TimePoint due, Duration interval, Task task);
  std::size_t runDueUpTo(TimePoint limit);

  mutable std::mutex mutex_;
  TimePoint now_;                                   // guarded by mutex_
  std::uint64_t nextId_ = 1;                        // guarded by mutex_
  std::uint64_t nextOrder_ = 0;                     // guarded by mutex_
  std::map<Key, TaskId> queue_;                     // guarded by mutex_
  std::map<TaskId, std::pair<Key, Timer>> timers_;  // guarded by mutex_
  std::map<TaskId, std::pair<int, Task>> watches_;  // test thread only
};

}  // namespace quindle::app
