#pragma once
// How far one transcription is, in audio samples: a total and a completed unit count. The window loop
// writes it; any thread may read it while the loop runs (a progress bar, the stream transcriber).
#include <atomic>
#include <cstdint>

namespace quindle::engine {

class TranscriptionProgressCounter {
 public:
  [[nodiscard]] std::int64_t totalUnitCount() const noexcept { return total_.load(std::memory_order_relaxed); }
  void setTotalUnitCount(std::int64_t count) noexcept { total_.store(count, std::memory_order_relaxed); }

  [[nodiscard]] std::int64_t completedUnitCount() const noexcept { return completed_.load(std::memory_order_relaxed); }
  void setCompletedUnitCount(std::int64_t count) noexcept { completed_.store(count, std::memory_order_relaxed); }

  /// completed ÷ total, 0 while the total is not positive.
  [[nodiscard]] double fractionCompleted() const noexcept;

 private:
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> completed_{0};
};

}  // namespace quindle::engine
