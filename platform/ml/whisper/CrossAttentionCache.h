#pragma once
// The decoder's cross-attention keys and values for the last few encoder outputs it has seen, keyed by
// a hash of the output's contents. Entries are shared, so a prediction keeps the one it uses alive even
// when another thread pushes it out. Thread-safe.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/foundation/sync/Mutex.h"
#include "platform/ml/MultiArray.h"
#include "platform/ml/WeightBuffer.h"

namespace quindle::platform::ml {
class ThreadPool;
}

namespace quindle::platform::ml::whisper {

struct CrossKeysValues {
  std::uint64_t key = 0;
  // In 16 bits, like the self-attention cache: a step streams them once per layer, and at half the size
  // they cost half the memory traffic (for large models as much as the layer weights themselves).
  std::span<std::uint16_t> keys;    // per layer [d, frames] (transposed: a head's keys are contiguous rows)
  std::span<std::uint16_t> values;  // per layer [d, frames] (transposed: a head's values are contiguous rows)

  /// Room for `count` keys and as many values, in huge pages: a window's tens of megabytes in 4 KiB pages
  /// cost its first step thousands of page faults on one thread. Kept when it fits already.
  void reserve(std::size_t count);

 private:
  WeightBuffer memory_;
};

class CrossAttentionCache {
 public:
  explicit CrossAttentionCache(std::size_t capacity) : capacity_(capacity) {}

  [[nodiscard]] std::shared_ptr<const CrossKeysValues> find(std::uint64_t key);
  void insert(std::shared_ptr<const CrossKeysValues> entry);
  /// The entry the next insert would push out, taken from the cache for its storage when nobody else
  /// holds it; null otherwise. Windows come and go at every transcription, and reusing the largest
  /// buffers of a model keeps them from churning the heap.
  [[nodiscard]] std::shared_ptr<CrossKeysValues> recycle();

 private:
  std::size_t capacity_;
  platform::sync::Mutex mutex_;
  std::list<std::shared_ptr<const CrossKeysValues>> entries_ GUARDED_BY(mutex_);  // most recent first
};

/// A 64-bit hash of an array's element type, shape and values in row-major order; the same whether or not
/// it runs on `pool`.
[[nodiscard]] std::uint64_t contentHash(const MultiArray& array, ThreadPool* pool = nullptr);

}  // namespace quindle::platform::ml::whisper
