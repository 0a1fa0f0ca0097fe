/*
 * Plays a timeline by hand: tasks wait in a queue sorted by due time and scheduling order, and
 * runDueUpTo() takes them from its front, setting the clock to each one's due time as it goes. A
 * second map holds the task itself by id, with its current queue key, so that cancel() can find
 * both; the two maps change together under the mutex. File descriptor watches stand apart from the
 * clock and are served by pollFds() alone.
 */
#include "app/base/VirtualScheduler.h"

#include <poll.h>

#include <algorithm>

namespace quindle::app {

namespace {
constexpr Scheduler::Duration kShortestInterval = std::chrono::milliseconds(1);
}

// The virtual clock starts at an arbitrary but fixed point, far from zero, so that code subtracting
// durations from now() never goes below the clock's epoch.
VirtualScheduler::VirtualScheduler() : now_(TimePoint(std::chrono::hours(24 * 365))) {}

Scheduler::TaskId VirtualScheduler::schedule(TimePoint due, Duration interval, Task task) {
  std::lock_guard lock(mutex_);
  const TaskId id = nextId_++;
  const Key key{due, nextOrder_++};
  queue_.emplace(key, id);
  timers_.emplace(id, std::make_pair(key, Timer{std::move(task), interval}));
  return id;
}

Scheduler::TaskId VirtualScheduler::post(Task task) { return schedule(now(), Duration::zero(), std::move(task)); }

Scheduler::TaskId VirtualScheduler::after(Duration delay, Task task) {
  return schedule(now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(task));
}

// The interval must stay above zero: runDueUpTo() reads zero as a one-shot task, and a repeat that
// never moved forward in time would keep its loop from ending.
Scheduler::TaskId VirtualScheduler::every(Duration interval, Task task) {
  interval = std::max(interval, kShortestInterval);
  return schedule(now() + interval, interval, std::move(task));
}

Scheduler::TaskId VirtualScheduler::watchReadable(int fd, Task onReadable) {
  TaskId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
  }
  watches_.emplace(id, std::make_pair(fd, std::move(onReadable)));
  return id;
}

void VirtualScheduler::cancel(TaskId id) {
  if (id == 0) return;
  if (watches_.erase(id) > 0) return;
  std::lock_guard lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // The stored key is the task's present place in the queue; for a repeating task runDueUpTo()
  // renews it at each run.
  queue_.erase(it->second.first);
  timers_.erase(it);
}

Scheduler::TimePoint VirtualScheduler::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Example: with every(10 ms) set at time 0, advance(25 ms) runs the task at 10 and at 20, leaves
// the clock at 25 and the next run due at 30, and returns 2.
std::size_t VirtualScheduler::runDueUpTo(TimePoint limit) {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    TaskId id = 0;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || queue_.begin()->first.first > limit) break;
      const auto [key, taskId] = *queue_.begin();
      queue_.erase(queue_.begin());
      id = taskId;
      // Never backwards: post() reads the clock and queues under two separate locks, so a task
      // from another thread may be due slightly before the present time.
      now_ = std::max(now_, key.first);
      auto it = timers_.find(id);
      Timer& timer = it->second.second;
      if (timer.interval == Duration::zero()) {
        task = std::move(timer.task);
        timers_.erase(it);
      } else {
        // A repeating task keeps its place in time: the next run is one interval after this one was due.
        task = timer.task;
        // Queued again before it runs, so that the task can cancel its own next run by its id.
        const Key next{key.first + timer.interval, nextOrder_++};
        it->second.first = next;
        queue_.emplace(next, id);
      }
    }
    // The lock is released by now; the task may call back into the scheduler.
    task();
    ++ran;
  }
  std::lock_guard lock(mutex_);
  now_ = std::max(now_, limit);
  return ran;
}

std::size_t VirtualScheduler::advance(Duration by) { return runDueUpTo(now() + std::max(by, Duration::zero())); }

std::size_t VirtualScheduler::runPending() { return runDueUpTo(now()); }

std::size_t VirtualScheduler::pendingCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

Scheduler::TimePoint VirtualScheduler::nextDue() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() ? TimePoint::max() : queue_.begin()->first.first;
}

std::size_t VirtualScheduler::pollFds(std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds;
  std::vector<TaskId> ids;
  for (const auto& [id, watch] : watches_) {
    fds.push_back(pollfd{watch.first, POLLIN, 0});
    ids.push_back(id);
  }
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  // A timeout and a failed or interrupted poll both count as no input.
  if (ready <= 0) return 0;
  std::size_t called = 0;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // poll(2) reports a hang-up or an error unasked; the watcher is called for these too, so that
    // its read meets them.
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    // A watcher may cancel another watch (or its own) while we go through the list.
    auto it = watches_.find(ids[i]);
    if (it == watches_.end()) continue;
    Task task = it->second.second;
    task();
    ++called;
  }
  return called;
}

}  // namespace quindle::app
