/*
 * Callers append tasks under the mutex, and a single worker takes them from the front and runs
 * them with the mutex released. Two running counts, of tasks queued and tasks finished, let
 * drain() tell when its share is done.
 */
#include "platform/foundation/dispatch/SerialQueue.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/foundation/logfile/LogFile.h"

namespace quindle::platform::dispatch {

SerialQueue::SerialQueue(std::string label, ErrorLog errorLog)
    : label_(std::move(label)), errorLog_(std::move(errorLog)) {}

SerialQueue::~SerialQueue() {
  std::thread worker;
  {
    sync::MutexLock lock(mutex_);
    stopping_ = true;
    // Moved out so that join() runs without the mutex, which the worker needs to finish the
    // remaining tasks.
    worker = std::move(worker_);
  }
  wake_.notify_all();
  if (worker.joinable()) worker.join();
}

void SerialQueue::async(std::function<void()> task) {
  {
    sync::MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    ++queued_;
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void SerialQueue::drain() {
  sync::MutexLock lock(mutex_);
  // Tasks run in order, so a count is enough: with 5 queued and 3 finished this waits for 5, and a
  // sixth queued meanwhile does not prolong it.
  const auto target = queued_;
  while (finished_ < target) drained_.wait(lock.native());
}

void SerialQueue::logFailure(std::string_view what) const {
  const std::string line = "serial queue \"" + label_ + "\": a task threw " + std::string(what);
  if (errorLog_) {
    errorLog_(line);
  } else {
    logfile::writeStandardError(line + "\n");
  }
}

void SerialQueue::run() {
  sync::MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && tasks_.empty()) wake_.wait(lock.native());
    if (tasks_.empty()) return;  // stopping, and nothing left to run
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Released so that other threads, and the task itself, can call async() meanwhile.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      logFailure(std::string("an exception: ") + e.what());
    } catch (...) {
      logFailure("something that is not a std::exception");
    }
    lock.lock();
    // Counts tasks that threw as well; otherwise drain() would wait forever.
    ++finished_;
    drained_.notify_all();
  }
}

}  // namespace quindle::platform::dispatch
