// A serial queue: tasks run one after another, in the order they were queued, on one worker thread of
// the queue's own, started on first use. async() and drain() may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/foundation/sync/Mutex.h"

namespace quindle::platform::dispatch {

class SerialQueue {
 public:
  // Gets one line (without a line feed) describing an exception a task let out.
  using ErrorLog = std::function<void(std::string_view line)>;

  // `errorLog` absent: such lines go to standard error.
  explicit SerialQueue(std::string label, ErrorLog errorLog = {});
  // Runs what is still queued, then stops the worker.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues a task and returns at once. A task should not throw: an exception it lets out is logged
  // (naming the queue and the exception) and the queue goes on with the next task.
  void async(std::function<void()> task);

  // Blocks until every task queued before this call has run. Must not be called from a task of the
  // same queue.
  void drain();

 private:
  void run();
  void logFailure(std::string_view what) const;

  const std::string label_;
  const ErrorLog errorLog_;
  sync::Mutex mutex_;
  std::condition_variable wake_;     // tasks_ or stopping_ changed
  std::condition_variable drained_;  // finished_ advanced
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  unsigned long long queued_ GUARDED_BY(mutex_) = 0;
  unsigned long long finished_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread worker_ GUARDED_BY(mutex_);  // started on first async()
};

}  // namespace quindle::platform::dispatch
