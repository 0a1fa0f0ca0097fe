// A value that tells its observers when it changes. Assigning a value equal to the current one
// (operator==) changes nothing and tells nobody. Observers are called after the new value is stored,
// with that value. Not thread-safe: the main thread owns it.
#pragma once

#include <functional>
#include <utility>

#include "app/base/Subscription.h"

namespace quindle::app {

template <class T>
class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  [[nodiscard]] const T& get() const { return value_; }

  // Stores the value and notifies when it differs from the current one. True when it did.
  bool set(T value) {
    if (value == value_) return false;
    value_ = std::move(value);
    observers_.notify(value_);
    return true;
  }

  Subscription observe(std::function<void(const T&)> callback) { return observers_.add(std::move(callback)); }

 private:
  T value_{};
  ObserverList<T> observers_;
};

}  // namespace quindle::app
