#pragma once
// A fixed set of worker threads that run one parallel loop at a time. The calling thread takes part.
// A loop started while another runs (another model predicting at the same time, or a nested loop) runs
// on its caller alone instead of waiting, so concurrent predictions never deadlock or oversubscribe.
//
// A decoder step is dozens of short loops back to back; waking a sleeping thread for each would cost
// more than the loop itself on a busy machine. So workers, and a caller waiting for them, spin for a
// short while before they sleep: loops in quick succession hand over without the scheduler. Better
// still, such a sequence can be handed over once, as stages that follow each other inside one loop.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/ml/FunctionRef.h"

namespace quindle::platform::ml {

class ThreadPool {
 public:
  /// `threads` counts the caller too; 0 means one per processor the process may run on.
  explicit ThreadPool(int threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  [[nodiscard]] int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

  /// How the threads take a loop's indices.
  enum class Claim {
    /// Each the next index nobody has taken: the threads work side by side through the order (loops
    /// that put their longest work first end on the short).
    inTurn,
    /// Each its own share of the order, from the share's front, and once that is done the last index of
    /// the fullest other share: a thread's indices follow each other, so where neighbouring indices read
    /// neighbouring memory (the rows of a weight streamed piece by piece), a thread's stream runs on from
    /// one index into the next, its prefetches already ahead, instead of starting cold at every index.
    byShare
  };

  /// Calls fn(begin, end, worker) over sub-ranges that together cover [0, n) once; worker is in
  /// [0, threadCount()) and no two calls with the same worker run at once. The threads take the ranges
  /// as they come free, so one thread the system holds back does not hold up the rest.
  /// `fn` is only referred to, never copied: a loop allocates nothing, whatever the body captures.
  void parallelFor(std::size_t n, FunctionRef<void(std::size_t, std::size_t, int)> fn);

  /// Runs loops back to back as one hand-over: stage s calls fn(s, i, worker) once for every i in
  /// [0, sizes[s]), and no call of stage s + 1 starts before every call of stage s has returned (and
  /// its writes are seen). The threads take the indices as they come free, as `claim` says; a thread
  /// with nothing left to take waits for the stage's last call by spinning, so a thread the system
  /// holds back between stages holds up nobody. Run alone on the caller, in order, where parallelFor
  /// would be. Allocates only the first time it meets more stages than before.
  void parallelStages(std::span<const std::size_t> sizes, FunctionRef<void(int, std::size_t, int)> fn,
                      Claim claim = Claim::inTurn);

  /// The process-wide pool, created on first use with one thread per processor the process may run on unless
  /// setSharedThreadCount asked for another count before.
  [[nodiscard]] static std::shared_ptr<ThreadPool> shared();
  /// The thread count (the caller counted; 0 one per usable processor) of the process-wide pool. Only
  /// takes effect before its first use; answers whether it did.
  static bool setSharedThreadCount(int threads);

  /// The processors this process may run on (its affinity mask: taskset, a container's CPU set), which a
  /// pool of 0 threads takes one thread each of; the machine's count where the mask cannot be read.
  [[nodiscard]] static std::vector<int> usableProcessors();

 private:
  // One stage's indices: the next one nobody has taken (Claim::inTurn), and how many have finished, on
  // lines of their own since every thread takes from one and waits on the other.
  struct Stage {
    alignas(64) std::atomic<std::size_t> next{0};
    alignas(64) std::atomic<std::size_t> done{0};
  };
  // A thread's share of a stage's indices under Claim::byShare: the first one not yet taken in the low
  // 32 bits, the end in the high 32. The owner takes from the front, the others from the end; a line
  // each, since the owner takes from it at every index.
  struct Share {
    alignas(64) std::atomic<std::uint64_t> indices{0};
  };

  // What a loop runs: every index of every stage. parallelFor is one stage of ranges `grain` long.
  struct Job {
    std::span<const std::size_t> sizes;
    std::size_t grain = 1;
    const FunctionRef<void(std::size_t, std::size_t, int)>* ranges = nullptr;
    const FunctionRef<void(int, std::size_t, int)>* indices = nullptr;
    Claim claim = Claim::inTurn;
  };

  void workerLoop(int index);
  void run(const Job& job);
  void runStages(int worker);
  // The next index of stage s for `worker` under Claim::byShare: its own share's first, else the last of
  // the fullest other share; kNoIndex when every share is empty.
  std::size_t takeFromShares(std::size_t s, int worker);
  static constexpr std::size_t kNoIndex = ~std::size_t{0};

  std::vector<std::thread> workers_;
  std::mutex runMutex_;  // held by the caller of the running loop
  std::mutex mutex_;     // for sleeping and waking only
  std::condition_variable wake_;
  std::condition_variable done_;
  // The job is written before a new generation is published in state_ (release) and read after a worker
  // has joined it (acquire).
  const Job* job_ = nullptr;
  // Grown (by the caller, before publishing a loop) to the most stages seen; shares_ holds every stage's
  // threadCount() shares, stage by stage.
  std::unique_ptr<Stage[]> stages_;
  std::unique_ptr<Share[]> shares_;
  std::size_t stageCapacity_ = 0;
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
