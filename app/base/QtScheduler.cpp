/*
 * Runs tasks on the Qt event loop and can withdraw each one until it starts. A posted task waits
 * in a map under a mutex while the loop gets a queued call carrying just its id; timers and fd
 * watches are Qt objects kept by id in maps without a lock, for the loop's thread alone. One
 * atomic counter gives out the ids, so an id is in at most one of the three maps and cancel() can
 * try them in turn.
 */
#include "app/base/QtScheduler.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace quindle::app {
namespace {

// Example: 1.2 ms becomes 2, a negative delay becomes `shortest`, and a delay beyond the int range
// is cut to about 24.8 days.
int toMilliseconds(Scheduler::Duration d, int shortest) {
  // QTimer counts whole milliseconds; round up so that a task never runs before its time.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, shortest, std::numeric_limits<int>::max()));
}

// A timer or notifier being cancelled may be the one whose signal is running right now; it is
// released to the loop, which deletes it once the signal has returned.
template <class T>
void retire(std::unique_ptr<T> object) {
  if (object) object.release()->deleteLater();
}

}  // namespace

QtScheduler::QtScheduler() : context_(std::make_unique<QObject>()) {}

QtScheduler::~QtScheduler() {
  for (auto& [id, timer] : timers_) timer->stop();
  for (auto& [id, notifier] : watches_) notifier->setEnabled(false);
}

Scheduler::TaskId QtScheduler::post(Task task) {
  const TaskId id = nextId_++;
  {
    // Stored before the call is queued: with a post from another thread the loop could otherwise
    // reach runPosted() first, find nothing and drop the task.
    std::lock_guard lock(postedMutex_);
    posted_.emplace(id, std::move(task));
  }
  QMetaObject::invokeMethod(
      context_.get(), [this, id] { runPosted(id); }, Qt::QueuedConnection);
  return id;
}

void QtScheduler::runPosted(TaskId id) {
  Task task;
  {
    std::lock_guard lock(postedMutex_);
    auto it = posted_.find(id);
    if (it == posted_.end()) return;  // cancelled
    task = std::move(it->second);
    posted_.erase(it);
  }
  // Run outside the lock, since the task may itself post or cancel and the mutex is not recursive.
  task();
}

Scheduler::TaskId QtScheduler::startTimer(Duration interval, bool repeat, Task task) {
  const TaskId id = nextId_++;
  auto timer = std::make_unique<QTimer>();
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(!repeat);
  timer->setInterval(toMilliseconds(interval, repeat ? 1 : 0));
  QObject::connect(timer.get(), &QTimer::timeout, context_.get(), [this, id, repeat, task = std::move(task)] {
    if (repeat) {
      // Copied: the task may cancel its own timer, which destroys this closure's owner later.
      Task run = task;
      run();
      return;
    }
    Task run = task;
    // The entry goes before the task runs, so a task that cancels its own id finds nothing to
    // stop.
    auto it = timers_.find(id);
    if (it != timers_.end()) {
      retire(std::move(it->second));
      timers_.erase(it);
    }
    run();
  });
  // The timeout is delivered by the loop, so even at 0 ms the entry below exists before the task
  // runs.
  timer->start();
  timers_.emplace(id, std::move(timer));
  return id;
}

Scheduler::TaskId QtScheduler::after(Duration delay, Task task) { return startTimer(delay, false, std::move(task)); }

Scheduler::TaskId QtScheduler::every(Duration interval, Task task) {
  return startTimer(interval, true, std::move(task));
}

Scheduler::TaskId QtScheduler::watchReadable(int fd, Task onReadable) {
  const TaskId id = nextId_++;
  auto notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd), QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, context_.get(), [task = std::move(onReadable)] {
    Task run = task;
    run();
  });
  watches_.emplace(id, std::move(notifier));
  return id;
}

void QtScheduler::cancel(TaskId id) {
  if (id == 0) return;
  if (auto it = timers_.find(id); it != timers_.end()) {
    it->second->stop();
    retire(std::move(it->second));
    timers_.erase(it);
    return;
  }
  if (auto it = watches_.find(id); it != watches_.end()) {
    it->second->setEnabled(false);
    retire(std::move(it->second));
    watches_.erase(it);
    return;
  }
  // The queued call itself stays with Qt; runPosted() then finds no entry for the id and returns.
  std::lock_guard lock(postedMutex_);
  posted_.erase(id);
}

Scheduler::TimePoint QtScheduler::now() const { return Clock::now(); }

}  // namespace quindle::app
