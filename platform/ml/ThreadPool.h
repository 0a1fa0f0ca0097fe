#pragma once
// A fixed set of worker threads that run one parallel loop at a time. The calling thread takes part.
// A loop started while another runs (another model predicting at the same time, or a nested loop) runs
// on its caller alone instead of waiting, so concurrent predictions never deadlock or oversubscribe.
//
// A decoder step is dozens of short loops back to back; waking a sleeping thread for each would cost
// more than the loop itself on a busy machine. So workers, and a caller waiting for them, spin for a
// short while before they sleep: loops in quick succession hand over without the scheduler.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ml/FunctionRef.h"

namespace quindle::platform::ml {

class ThreadPool {
 public:
  /// `threads` counts the caller too; 0 means one per hardware thread.
  explicit ThreadPool(int threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  [[nodiscard]] int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

  /// Calls fn(begin, end, worker) over sub-ranges that together cover [0, n) once; worker is in
  /// [0, threadCount()) and no two calls with the same worker run at once. The threads take the ranges
  /// as they come free, so one thread the system holds back does not hold up the rest.
  /// `fn` is only referred to, never copied: a loop allocates nothing, whatever the body captures.
  void parallelFor(std::size_t n, FunctionRef<void(std::size_t, std::size_t, int)> fn);

  /// The process-wide pool, created on first use with one thread per hardware thread.
  [[nodiscard]] static std::shared_ptr<ThreadPool> shared();

 private:
  void workerLoop(int index);
  void takeRanges(int worker);

  std::vector<std::thread> workers_;
  std::mutex runMutex_;  // held by the caller of the running loop
  std::mutex mutex_;     // for sleeping and waking only
  std::condition_variable wake_;
  std::condition_variable done_;
  // The job is written before a new generation is published in state_ (release) and read after a worker
  // has joined it (acquire).
  const FunctionRef<void(std::size_t, std::size_t, int)>* job_ = nullptr;
  std::size_t jobSize_ = 0;
  std::size_t grain_ = 1;
  std::atomic<std::size_t> next_{0};  // the first index nobody has taken yet
  // The loop's generation (high 32 bits), whether it is closed to late joiners (bit 31) and how many
  // workers are inside it (low bits). The caller closes the loop once every range is taken and waits
  // only for the workers inside: a worker the system has not yet run when the work runs out is not
  // waited for.
  std::atomic<std::uint64_t> state_{0};
  std::atomic<bool> stop_{false};
};

/// The sub-range of [0, n) that part `i` of `parts` takes.
[[nodiscard]] inline std::pair<std::size_t, std::size_t> balance(std::size_t n, int parts, int i) {
  const std::size_t p = static_cast<std::size_t>(parts), k = static_cast<std::size_t>(i);
  const std::size_t base = n / p, extra = n % p;
  const std::size_t begin = k * base + std::min(k, extra);
  return {begin, begin + base + (k < extra ? 1 : 0)};
}

}  // namespace quindle::platform::ml
