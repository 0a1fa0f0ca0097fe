#pragma once
// One shared thread on which the stall watchdogs of all transfers tick, one tick at a time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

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
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, Timer> timers_;  // guarded by mutex_
  uint64_t nextId_ = 1;               // guarded by mutex_
  uint64_t running_ = 0;              // guarded by mutex_: the id whose tick runs now
  bool stopping_ = false;             // guarded by mutex_
  std::thread thread_;                // started on the first schedule
};

}  // namespace quindle::models
