#pragma once
// The decoder's cross-attention keys and values for the last few encoder outputs it has seen, keyed by
// a hash of the output's contents. Entries are shared, so a prediction keeps the one it uses alive even
// when another thread pushes it out. Thread-safe.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/sync/Mutex.h"
#include "platform/ml/MultiArray.h"
#include "platform/ml/WeightBuffer.h"
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml {
class ThreadPool;
}

namespace quindle::platform::ml::whisper {

struct CrossKeysValues {
  std::uint64_t key = 0;
  int channels = 0, frames = 0;  // layers · d, and the encoder's frames

  // The keys, or the values: per layer [d, frames] (transposed: a head's keys, and its values, are
  // contiguous rows). A step streams them once per layer, as many bytes as a layer's weights in large
  // models: in 16 bits like the self-attention cache, or in 8 bits with a scale per channel and run of
  // kScaleFrames frames.
  struct Runs {
    kernels::WeightType type = kernels::WeightType::f16;
    std::byte* data = nullptr;
    std::vector<float> scales;  // 8-bit: [channels, scaleBlocks()]
  };
  Runs keys, values;

  /// Frames one scale of the 8-bit form covers: a whole window's run of a channel has outlying frames
  /// that leave the rest of it a few steps of 8 bits.
  static constexpr int kScaleFrames = 64;

  /// Room for `channels` × `frames` keys and as many values, each of its type (f16 or s8), in huge pages:
  /// a window's tens of megabytes in 4 KiB pages cost its first step thousands of page faults on one
  /// thread. Kept when it fits already.
  void reserve(int channelCount, int frameCount, kernels::WeightType keyType, kernels::WeightType valueType);
  /// Writes every page of the room `reserve` made, so that the system has it in place before a window needs it.
  void touch();

  /// Channels [channel, channel + count) of `runs` over every frame, as the rows of a weight.
  [[nodiscard]] kernels::WeightMatrix rows(const Runs& runs, int channel, int count) const;
  /// Where channel `channel`'s frames of `runs` go.
  [[nodiscard]] void* at(const Runs& runs, int channel) const;
  [[nodiscard]] int scaleBlocks() const { return (frames + kScaleFrames - 1) / kScaleFrames; }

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
  /// While the cache is not yet full, the spare instead, when one is kept.
  [[nodiscard]] std::shared_ptr<CrossKeysValues> recycle();
  /// Storage for the next entry while the cache fills: recycle() hands it out once.
  void keepSpare(std::shared_ptr<CrossKeysValues> spare);

 private:
  std::size_t capacity_;
  platform::sync::Mutex mutex_;
  std::list<std::shared_ptr<const CrossKeysValues>> entries_ GUARDED_BY(mutex_);  // most recent first
  std::shared_ptr<CrossKeysValues> spare_ GUARDED_BY(mutex_);
};

/// A 64-bit hash of an array's element type, shape and values in row-major order; the same whether or not
/// it runs on `pool`.
[[nodiscard]] std::uint64_t contentHash(const MultiArray& array, ThreadPool* pool = nullptr);

}  // namespace quindle::platform::ml::whisper
