/*
 * Passes a gate from holder to holder with a flag and a queue of promises, both under one mutex.
 * acquire() takes a free gate directly and otherwise joins the queue through acquireAsync().
 * release() fulfils the oldest promise and clears the flag only when nobody waits.
 */
#include "core/AsyncGate.h"

#include <utility>

namespace quindle::core {

AsyncGate::Guard& AsyncGate::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Lets go of the gate held so far, which would otherwise stay busy.
    release();
    gate_ = other.gate_;
    other.gate_ = nullptr;
  }
  return *this;
}

void AsyncGate::Guard::release() {
  if (gate_ != nullptr) {
    auto* gate = gate_;
    gate_ = nullptr;
    gate->release();
  }
}

std::future<void> AsyncGate::acquireAsync() {
  std::promise<void> entry;
  auto entered = entry.get_future();
  platform::sync::MutexLock lock(mutex_);
  if (!busy_) {
    busy_ = true;
    entry.set_value();
  } else {
    waiters_.push_back(std::move(entry));
  }
  return entered;
}

void AsyncGate::acquire() {
  {
    // A free gate needs no future: most engine calls find it free.
    platform::sync::MutexLock lock(mutex_);
    if (!busy_) {
      busy_ = true;
      return;
    }
  }
  // The mutex was dropped in between, so acquireAsync() tests busy_ again; a gate freed meanwhile
  // gives a ready future.
  acquireAsync().get();
}

AsyncGate::Guard AsyncGate::enter() {
  acquire();
  return Guard(*this, std::adopt_lock);
}

void AsyncGate::release() {
  std::promise<void> next;
  {
    platform::sync::MutexLock lock(mutex_);
    if (waiters_.empty()) {
      busy_ = false;
      return;
    }
    // busy_ stays true: the gate passes to the waiter without ever being free.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Done after unlocking, so the woken caller does not run into a held mutex_.
  next.set_value();
}

bool AsyncGate::busy() const {
  platform::sync::MutexLock lock(mutex_);
  return busy_;
}

std::size_t AsyncGate::waiterCount() const {
  platform::sync::MutexLock lock(mutex_);
  return waiters_.size();
}

}  // namespace quindle::core
