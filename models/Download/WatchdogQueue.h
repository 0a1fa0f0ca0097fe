#pragma once
// One shared thread on which the stall watchdogs of all transfers tick, one tick at a time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include "platform/foundation/sync/Mutex.h"

namespace quindle::models {

class WatchdogQueue {
 public:
  static WatchdogQueue& shared();
  ~WatchdogQueue();

  // Calls tick every interval seconds, the first time one interval from now.
  uint64_t schedule(double interval, std::function<void()> tick);
  // After this returns the tick does not run again (a tick running on another thread is waited for).
  void cancel(uint64_t id);

 private:
  WatchdogQueue() = default;
  void run();

  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::chrono::steady_clock::duration interval;
    std::function<void()> tick;
  };
  platform::sync::Mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, Timer> timers_ GUARDED_BY(mutex_);
  uint64_t nextId_ GUARDED_BY(mutex_) = 1;
  uint64_t running_ GUARDED_BY(mutex_) = 0;  // the id whose tick runs now
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // started on the first schedule
};

}  // namespace quindle::models
