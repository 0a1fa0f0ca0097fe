#pragma once
// A pool of aligned model-input arrays by name, so that batches reuse their inputs instead of allocating
// each time. The pool's map is guarded by a lock; the arrays it hands out are shared objects, so each
// name belongs to one task at a time. Every diarizer stage keeps one pool.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/sync/Mutex.h"
#include "platform/ml/MultiArray.h"

namespace quindle::models {

class ANEMemoryOptimizer {
 public:
  static constexpr std::int64_t aneAlignment = 64;
  static constexpr std::int64_t aneTileSize = 16;

  ANEMemoryOptimizer() = default;
  ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
  ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

  /// The array pooled under `key` when its shape and type are the ones asked for (its contents as its
  /// last user left them); otherwise a new zero-filled aligned array, pooled under the key in place of
  /// any other. Throws DiarizerError::memoryAllocationFailed; the pool is then unchanged.
  [[nodiscard]] platform::ml::MultiArray getPooledBuffer(const std::string& key, const std::vector<int>& shape,
                                                         platform::ml::DataType type);
  /// Always a new zero-filled aligned array, pooled under `key`.
  [[nodiscard]] platform::ml::MultiArray initializePooledBuffer(const std::string& key, const std::vector<int>& shape,
                                                                platform::ml::DataType type);
  void clearBufferPool();
  /// The names pooled now, sorted (for diagnostics and tests).
  [[nodiscard]] std::vector<std::string> pooledKeys() const;

  /// A new zero-filled aligned array. Throws DiarizerError::memoryAllocationFailed for any failure.
  [[nodiscard]] platform::ml::MultiArray createAlignedArray(const std::vector<int>& shape,
                                                            platform::ml::DataType type) const;
  /// A view with the aligned layout of `shape`, `offset` elements into `source`. Throws
  /// DiarizerError::invalidArrayBounds when it would reach past the source's storage.
  [[nodiscard]] platform::ml::MultiArray createZeroCopyView(const platform::ml::MultiArray& source,
                                                            const std::vector<int>& shape, std::int64_t offset) const;
  /// Copies values into a 32-bit float array's storage from element `offset` on, in storage order, as many
  /// as fit; with `pad` the elements after them are zeroed. Any other element type, or an offset beyond
  /// the array, copies nothing.
  void optimizedCopy(std::span<const float> from, platform::ml::MultiArray& to, std::int64_t offset, bool pad) const;

 private:
  mutable platform::sync::Mutex bufferLock_;
  std::map<std::string, platform::ml::MultiArray> bufferPool_ GUARDED_BY(bufferLock_);
};

}  // namespace quindle::models
