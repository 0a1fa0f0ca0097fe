#include "platform/ml/ThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/ml/kernels/x86/SpinPause.h"

namespace quindle::platform::ml {

namespace {

// Long enough to bridge the gap between two loops of one prediction, short enough that an idle pool
// gives its cores back at once.
constexpr auto kSpin = std::chrono::microseconds(150);

inline void relax() { kernels::x86::spinPause(); }

// Spins until `ready()` or the spin time is up; true when ready.
template <class Ready>
bool spinUntil(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

// A process held to a few of the machine's processors (taskset, a container's CPU set) that started a
// thread for every one of them would have its spinning workers take turns on the few, and every loop would
// wait for a thread the scheduler holds back.
std::vector<int> ThreadPool::usableProcessors() {
  std::vector<int> ids;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) ids.push_back(cpu);
  }
  if (ids.empty())
    for (int cpu = 0; cpu < static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); ++cpu)
      ids.push_back(cpu);
  return ids;
}

ThreadPool::ThreadPool(int threads) {
  if (threads <= 0) threads = static_cast<int>(usableProcessors().size());
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

namespace {
constexpr std::uint64_t kClosed = 1ull << 31;
constexpr std::uint64_t kInside = kClosed - 1;
}  // namespace

void ThreadPool::workerLoop(int index) {
  std::uint64_t seen = 0;  // the last generation this worker joined or passed by
  for (;;) {
    auto news = [&] {
      return stop_.load(std::memory_order_relaxed) || (state_.load(std::memory_order_acquire) >> 32) != seen;
    };
    if (!spinUntil(news)) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, news);
    }
    if (stop_.load()) return;
    std::uint64_t s = state_.load(std::memory_order_acquire);
    while ((s >> 32) != seen) {
      if ((s & kClosed) != 0) {
        seen = s >> 32;  // finished without this worker
        break;
      }
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        seen = s >> 32;
        runStages(index);
        const std::uint64_t after = state_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if ((after & kInside) == 0 && (after & kClosed) != 0) {
          // The caller may be asleep; taking the mutex orders this wake after its last look.
          std::lock_guard lock(mutex_);
          done_.notify_one();
        }
        break;
      }
    }
  }
}

namespace {

constexpr std::uint64_t kEndIndex = std::uint64_t{1} << 32;

inline std::size_t frontOf(std::uint64_t share) { return static_cast<std::size_t>(share & (kEndIndex - 1)); }
inline std::size_t endOf(std::uint64_t share) { return static_cast<std::size_t>(share >> 32); }

}  // namespace

std::size_t ThreadPool::takeFromShares(std::size_t s, int worker) {
  const int threads = threadCount();
  Share* shares = shares_.get() + s * static_cast<std::size_t>(threads);
  std::atomic<std::uint64_t>& own = shares[worker].indices;
  for (std::uint64_t u = own.load(std::memory_order_relaxed); frontOf(u) < endOf(u);)
    if (own.compare_exchange_weak(u, u + 1, std::memory_order_relaxed)) return frontOf(u);
  for (;;) {
    int fullest = -1;
    std::size_t most = 0;
    for (int i = 1; i < threads; ++i) {
      const int other = (worker + i) % threads;
      const std::uint64_t u = shares[other].indices.load(std::memory_order_relaxed);
      if (endOf(u) > frontOf(u) && endOf(u) - frontOf(u) > most) {
        most = endOf(u) - frontOf(u);
        fullest = other;
      }
    }
    if (fullest < 0) return kNoIndex;
    std::atomic<std::uint64_t>& theirs = shares[fullest].indices;
    for (std::uint64_t u = theirs.load(std::memory_order_relaxed); frontOf(u) < endOf(u);)
      if (theirs.compare_exchange_weak(u, u - kEndIndex, std::memory_order_relaxed)) return endOf(u) - 1;
  }
}

void ThreadPool::runStages(int worker) {
  const Job& job = *job_;
  const std::size_t count = job.sizes.size();
  for (std::size_t s = 0; s < count; ++s) {
    Stage& stage = stages_[s];
    const std::size_t n = job.sizes[s], grain = job.grain;
    for (;;) {
      std::size_t b = 0;
      if (job.claim == Claim::byShare) {
        b = takeFromShares(s, worker);
        if (b == kNoIndex) break;
      } else {
        b = stage.next.fetch_add(grain, std::memory_order_relaxed);
        if (b >= n) break;
      }
      const std::size_t e = std::min(n, b + grain);
      if (job.ranges != nullptr) {
        (*job.ranges)(b, e, worker);
      } else {
        (*job.indices)(static_cast<int>(s), b, worker);
      }
      stage.done.fetch_add(e - b, std::memory_order_release);
    }
    // The last stage needs no wait: the caller waits for everyone inside the loop to leave it.
    if (s + 1 == count) break;
    auto finished = [&] { return stage.done.load(std::memory_order_acquire) == n; };
    // A stage ends within microseconds unless its last index runs on a thread the system has put aside;
    // then yielding lends that thread the core.
    while (!spinUntil(finished)) std::this_thread::yield();
  }
}

void ThreadPool::parallelFor(std::size_t n, FunctionRef<void(std::size_t, std::size_t, int)> fn) {
  if (n == 0) return;
  const std::size_t sizes[1] = {n};
  Job job;
  job.sizes = sizes;
  // About four ranges per thread: enough to even out a slow thread, few enough to keep ranges long.
  job.grain = std::max<std::size_t>(1, n / (4 * static_cast<std::size_t>(threadCount())));
  job.ranges = &fn;
  run(job);
}

void ThreadPool::parallelStages(std::span<const std::size_t> sizes, FunctionRef<void(int, std::size_t, int)> fn,
                                Claim claim) {
  Job job;
  job.sizes = sizes;
  job.indices = &fn;
  job.claim = claim;
  run(job);
}

void ThreadPool::run(const Job& job) {
  std::unique_lock running(runMutex_, std::try_to_lock);
  const bool one = job.sizes.empty() || (job.sizes.size() == 1 && job.sizes[0] <= 1);
  if (!running.owns_lock() || workers_.empty() || one) {
    for (std::size_t s = 0; s < job.sizes.size(); ++s) {
      if (job.ranges != nullptr) {
        if (job.sizes[s] > 0) (*job.ranges)(0, job.sizes[s], 0);
      } else {
        for (std::size_t i = 0; i < job.sizes[s]; ++i) (*job.indices)(static_cast<int>(s), i, 0);
      }
    }
    return;
  }
  const std::size_t threads = static_cast<std::size_t>(threadCount());
  if (job.claim == Claim::byShare)
    for (const std::size_t n : job.sizes)
      if (n >= kEndIndex) throw std::length_error("a parallel stage of 2^32 indices or more taken by share");
  if (job.sizes.size() > stageCapacity_) {
    stages_ = std::make_unique<Stage[]>(job.sizes.size());
    shares_ = std::make_unique<Share[]>(job.sizes.size() * threads);
    stageCapacity_ = job.sizes.size();
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    for (std::size_t s = 0; s < job.sizes.size(); ++s) {
      stages_[s].next.store(0, std::memory_order_relaxed);
      stages_[s].done.store(0, std::memory_order_relaxed);
      if (job.claim != Claim::byShare) continue;
      for (std::size_t t = 0; t < threads; ++t) {
        const auto [begin, end] = balance(job.sizes[s], static_cast<int>(threads), static_cast<int>(t));
        shares_[s * threads + t].indices.store(begin | (static_cast<std::uint64_t>(end) << 32),
                                               std::memory_order_relaxed);
      }
    }
    state_.store(((state_.load(std::memory_order_relaxed) >> 32) + 1) << 32, std::memory_order_release);
  }
  wake_.notify_all();
  runStages(0);
  // Every index is taken: whoever has not joined by now never will.
  state_.fetch_or(kClosed, std::memory_order_acq_rel);
  auto finished = [&] { return (state_.load(std::memory_order_acquire) & kInside) == 0; };
  if (!spinUntil(finished)) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, finished);
  }
  job_ = nullptr;
}

namespace {

std::atomic<int> sharedThreadCount{0};
std::atomic<bool> sharedPoolMade{false};

}  // namespace

std::shared_ptr<ThreadPool> ThreadPool::shared() {
  static std::shared_ptr<ThreadPool> pool = [] {
    sharedPoolMade = true;
    return std::make_shared<ThreadPool>(sharedThreadCount.load());
  }();
  return pool;
}

bool ThreadPool::setSharedThreadCount(int threads) {
  if (sharedPoolMade) return false;
  sharedThreadCount = std::max(threads, 0);
  return !sharedPoolMade;
}

}  // namespace quindle::platform::ml
