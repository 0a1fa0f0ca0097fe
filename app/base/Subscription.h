// Observers: a list of callbacks and the token that keeps one of them registered.
//
// A Subscription stays registered while the token lives; destroying or cancelling the token removes the
// callback. A token may outlive its list (cancelling it then does nothing), and a callback may cancel
// any subscription, its own included, or add new ones while the list is being notified: those added
// during a notification are first called by the next one. Not thread-safe: one thread (the main
// thread) owns a list and its tokens.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quindle::app {

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  [[nodiscard]] bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

template <class... Args>
class ObserverList {
 public:
  using Callback = std::function<void(const Args&...)>;

  Subscription add(Callback callback) {
    const std::uint64_t id = state_->nextId++;
    state_->entries.push_back(Entry{id, std::make_shared<Callback>(std::move(callback))});
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) std::erase_if(state->entries, [id](const Entry& e) { return e.id == id; });
    });
  }

  void notify(const Args&... args) const {
    // A snapshot, so that callbacks may change the list; a callback cancelled meanwhile is skipped.
    const std::vector<Entry> snapshot = state_->entries;
    const std::shared_ptr<State> keep = state_;
    for (const Entry& e : snapshot) {
      const bool stillThere =
          std::any_of(keep->entries.begin(), keep->entries.end(), [&](const Entry& x) { return x.id == e.id; });
      if (stillThere) (*e.callback)(args...);
    }
  }

  [[nodiscard]] std::size_t size() const { return state_->entries.size(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Callback> callback;
  };
  struct State {
    std::vector<Entry> entries;
    std::uint64_t nextId = 1;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quindle::app
