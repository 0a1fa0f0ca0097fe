// The Scheduler of the running application: tasks run on the Qt event loop of the thread that made the
// scheduler (the main thread), timers are precise QTimers and fd watches QSocketNotifiers.
// Needs a QCoreApplication (or a subclass) for the loop. Destroying the scheduler drops every task
// that has not run yet.
#pragma once

#include <QObject>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "app/base/Scheduler.h"

class QTimer;
class QSocketNotifier;

namespace quindle::app {

class QtScheduler final : public Scheduler {
 public:
  QtScheduler();
  ~QtScheduler() override;
  QtScheduler(const QtScheduler&) = delete;
  QtScheduler& operator=(const QtScheduler&) = delete;

  TaskId post(Task task) override;
  TaskId after(Duration delay, Task task) override;
  TaskId every(Duration interval, Task task) override;
  TaskId watchReadable(int fd, Task onReadable) override;
  void cancel(TaskId id) override;
  [[nodiscard]] TimePoint now() const override;

 private:
  TaskId startTimer(Duration interval, bool repeat, Task task);
  void runPosted(TaskId id);

  std::unique_ptr<QObject> context_;  // receives the queued calls; their target thread is the loop's
  std::atomic<TaskId> nextId_{1};
  std::mutex postedMutex_;
  std::map<TaskId, Task> posted_;  // guarded by postedMutex_
  std::map<TaskId, std::unique_ptr<QTimer>> timers_;
  std::map<TaskId, std::unique_ptr<QSocketNotifier>> watches_;
};

}  // namespace quindle::app
