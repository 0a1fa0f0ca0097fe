// A serial queue: tasks run one after another, in the order they were queued, on one worker thread of
// the queue's own, started on first use. async() and drain() may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quindle::platform::dispatch {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs what is still queued, then stops the worker.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues a task and returns at once. A task must not throw; an exception it lets out is swallowed
  // so that one bad task cannot stop the queue.
  void async(std::function<void()> task);

  // Blocks until every task queued before this call has run. Must not be called from a task of the
  // same queue.
  void drain();

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;             // guarded by mutex_: tasks_ or stopping_ changed
  std::condition_variable drained_;          // guarded by mutex_: finished_ advanced
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  unsigned long long queued_ = 0;            // guarded by mutex_
  unsigned long long finished_ = 0;          // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread worker_;                       // started under mutex_ on first async()
};

}  // namespace quindle::platform::dispatch
