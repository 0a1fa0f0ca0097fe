#include "models/Download/WatchdogQueue.h"

#include <algorithm>

namespace quindle::models {

WatchdogQueue& WatchdogQueue::shared() {
  static WatchdogQueue queue;
  return queue;
}

WatchdogQueue::~WatchdogQueue() {
  {
    platform::sync::MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t WatchdogQueue::schedule(double interval, std::function<void()> tick) {
  const auto step = std::max<std::chrono::steady_clock::duration>(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval)),
      std::chrono::milliseconds(1));
  platform::sync::MutexLock lock(mutex_);
  const uint64_t id = nextId_++;
  timers_[id] = Timer{std::chrono::steady_clock::now() + step, step, std::move(tick)};
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  changed_.notify_all();
  return id;
}

void WatchdogQueue::cancel(uint64_t id) {
  platform::sync::MutexLock lock(mutex_);
  timers_.erase(id);
  if (std::this_thread::get_id() == thread_.get_id()) return;  // cancelled from its own tick
  while (running_ == id) changed_.wait(lock.native());
}

void WatchdogQueue::run() {
  platform::sync::MutexLock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      changed_.wait(lock.native());
      continue;
    }
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    if (const auto due = next->second.due; std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock.native(), due);  // by value: the timer may be cancelled meanwhile
      continue;
    }
    const uint64_t id = next->first;
    next->second.due += next->second.interval;
    auto tick = next->second.tick;
    running_ = id;
    lock.unlock();
    tick();
    lock.lock();
    running_ = 0;
    changed_.notify_all();
  }
}

}  // namespace quindle::models
