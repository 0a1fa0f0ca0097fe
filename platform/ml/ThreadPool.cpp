#include "platform/ml/ThreadPool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quindle::platform::ml {

namespace {

// Long enough to bridge the gap between two loops of one prediction, short enough that an idle pool
// gives its cores back at once.
constexpr auto kSpin = std::chrono::microseconds(150);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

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

ThreadPool::ThreadPool(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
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
        takeRanges(index);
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

void ThreadPool::takeRanges(int worker) {
  const auto& job = *job_;
  const std::size_t n = jobSize_, grain = grain_;
  for (;;) {
    const std::size_t b = next_.fetch_add(grain, std::memory_order_relaxed);
    if (b >= n) return;
    job(b, std::min(n, b + grain), worker);
  }
}

void ThreadPool::parallelFor(std::size_t n, FunctionRef<void(std::size_t, std::size_t, int)> fn) {
  if (n == 0) return;
  std::unique_lock run(runMutex_, std::try_to_lock);
  if (!run.owns_lock() || workers_.empty() || n == 1) {
    fn(0, n, 0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &fn;
    jobSize_ = n;
    // About four ranges per thread: enough to even out a slow thread, few enough to keep ranges long.
    grain_ = std::max<std::size_t>(1, n / (4 * static_cast<std::size_t>(threadCount())));
    next_.store(0, std::memory_order_relaxed);
    state_.store(((state_.load(std::memory_order_relaxed) >> 32) + 1) << 32, std::memory_order_release);
  }
  wake_.notify_all();
  takeRanges(0);
  // Every range is taken: whoever has not joined by now never will.
  state_.fetch_or(kClosed, std::memory_order_acq_rel);
  auto finished = [&] { return (state_.load(std::memory_order_acquire) & kInside) == 0; };
  if (!spinUntil(finished)) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, finished);
  }
  job_ = nullptr;
}

std::shared_ptr<ThreadPool> ThreadPool::shared() {
  static std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(0);
  return pool;
}

}  // namespace quindle::platform::ml
