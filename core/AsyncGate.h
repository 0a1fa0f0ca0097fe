// First-in-first-out mutual exclusion with hand-over on release. A caller that finds the gate held
// queues behind the earlier waiters; release() passes the gate straight to the oldest waiter, so a
// newcomer arriving after a release can never overtake the queue. Waiting cannot be cancelled and has
// no time-out. The gate is not re-entrant: the holder must not acquire again before releasing, and
// only the holder releases, once per acquisition.
//
// Two ways in, which may be mixed on one gate:
//   - acquireAsync() hands back a future that becomes ready once the caller holds the gate; the caller
//     waits on it whenever and wherever it likes (a worker, a continuation) — no thread is parked by
//     the gate itself; the gate is handed over when the future becomes ready, so a caller must
//     release once it is ready even if it never waits (dropping the future does not leave the queue);
//   - enter() blocks the calling thread until it holds the gate and returns a guard that releases on
//     every path out of the scope.
// All members may be called from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include "platform/foundation/sync/Mutex.h"

namespace quindle::core {

class AsyncGate {
 public:
  // Releases the gate when it goes out of scope, unless it was moved from or released early.
  class Guard {
   public:
    Guard() = default;
    // Takes charge of a gate the caller already holds (after acquire() or a ready acquireAsync()).
    Guard(AsyncGate& gate, std::adopt_lock_t) : gate_(&gate) {}
    Guard(Guard&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    [[nodiscard]] bool holds() const { return gate_ != nullptr; }
    void release();

   private:
    AsyncGate* gate_ = nullptr;
  };

  AsyncGate() = default;
  AsyncGate(const AsyncGate&) = delete;
  AsyncGate& operator=(const AsyncGate&) = delete;

  // Ready at once on a free gate; otherwise ready when the gate is handed to this caller.
  [[nodiscard]] std::future<void> acquireAsync();
  // Blocks until the caller holds the gate.
  void acquire();
  // Blocks until the caller holds the gate; the guard releases it.
  [[nodiscard]] Guard enter();
  // Hands the gate to the oldest waiter, or frees it when none waits. On a free gate it does nothing.
  void release();

  // A snapshot of the state, for diagnostics and tests; it may change right after the call.
  [[nodiscard]] bool busy() const;
  [[nodiscard]] std::size_t waiterCount() const;

 private:
  mutable platform::sync::Mutex mutex_;
  bool busy_ GUARDED_BY(mutex_) = false;
  std::deque<std::promise<void>> waiters_ GUARDED_BY(mutex_);  // empty whenever busy_ is false
};

}  // namespace quindle::core
