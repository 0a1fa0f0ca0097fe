#pragma once
// Working memory for predictions that may run on several threads at once: a prediction takes a free
// scratch object (or makes one when all are busy) and gives it back, so in steady state nothing is
// allocated and concurrent predictions never share buffers.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include "platform/foundation/sync/Mutex.h"

namespace quindle::platform::ml::whisper {

template <class Scratch>
class ScratchPool {
 public:
  explicit ScratchPool(std::function<std::unique_ptr<Scratch>()> make) : make_(std::move(make)) {}

  class Lease {
   public:
    Lease(ScratchPool& pool, std::unique_ptr<Scratch> s) : pool_(pool), scratch_(std::move(s)) {}
    ~Lease() { pool_.giveBack(std::move(scratch_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Scratch& operator*() const { return *scratch_; }
    Scratch* operator->() const { return scratch_.get(); }

   private:
    ScratchPool& pool_;
    std::unique_ptr<Scratch> scratch_;
  };

  [[nodiscard]] Lease take() {
    {
      platform::sync::MutexLock lock(mutex_);
      if (!free_.empty()) {
        auto s = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(s));
      }
    }
    return Lease(*this, make_());
  }

 private:
  void giveBack(std::unique_ptr<Scratch> s) {
    platform::sync::MutexLock lock(mutex_);
    free_.push_back(std::move(s));
  }

  std::function<std::unique_ptr<Scratch>()> make_;
  platform::sync::Mutex mutex_;
  std::vector<std::unique_ptr<Scratch>> free_ GUARDED_BY(mutex_);
};

}  // namespace quindle::platform::ml::whisper
