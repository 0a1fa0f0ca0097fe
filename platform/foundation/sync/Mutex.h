// A std::mutex that clang's thread-safety analysis knows as a capability, and its scoped lock. Members it
// guards say so with GUARDED_BY (ThreadAnnotations.h). A condition variable waits on the lock's
// `native()` lock; write the wait as a loop in the function that holds the lock, so the analysis sees
// every read of the guarded state:
//
//     MutexLock lock(mutex_);
//     while (jobs_.empty()) wake_.wait(lock.native());
#pragma once

#include <mutex>

#include "platform/foundation/sync/ThreadAnnotations.h"

namespace quindle::platform::sync {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  [[nodiscard]] bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Early release and re-acquisition, as std::unique_lock offers.
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

  // For std::condition_variable, which unlocks and relocks it while it waits.
  [[nodiscard]] std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace quindle::platform::sync
