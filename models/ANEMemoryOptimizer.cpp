/*
 * Maps the layout helpers' failures to DiarizerError and keeps arrays by key for reuse. Both
 * pooling methods allocate through createAlignedArray with bufferLock_ held and store the result
 * afterwards, so the map changes only once there is an array to put in it. Views and copies do not
 * touch the pool or its lock.
 */
#include "models/ANEMemoryOptimizer.h"

#include <algorithm>
#include <cstring>

#include "models/ANEMemoryUtils.h"
#include "models/DiarizerError.h"

namespace quindle::models {

using platform::ml::DataType;
using platform::ml::MultiArray;

MultiArray ANEMemoryOptimizer::createAlignedArray(const std::vector<int>& shape, DataType type) const {
  try {
    return ANEMemoryUtils::createAlignedArray(shape, type, true);
  } catch (...) {
    throw DiarizerError::memoryAllocationFailed();
  }
}

MultiArray ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<int>& shape, DataType type) {
  platform::sync::MutexLock lock(bufferLock_);
  if (const auto it = bufferPool_.find(key);
      it != bufferPool_.end() && it->second.shape() == shape && it->second.dataType() == type)
    return it->second;
  // The allocation comes before the assignment: if it throws, the entry already under the key
  // stays in place.
  MultiArray fresh = createAlignedArray(shape, type);
  bufferPool_[key] = fresh;
  return fresh;
}

MultiArray ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<int>& shape,
                                                      DataType type) {
  platform::sync::MutexLock lock(bufferLock_);
  MultiArray fresh = createAlignedArray(shape, type);
  bufferPool_[key] = fresh;
  return fresh;
}

void ANEMemoryOptimizer::clearBufferPool() {
  platform::sync::MutexLock lock(bufferLock_);
  bufferPool_.clear();
}

std::vector<std::string> ANEMemoryOptimizer::pooledKeys() const {
  platform::sync::MutexLock lock(bufferLock_);
  std::vector<std::string> keys;
  for (const auto& [key, array] : bufferPool_) keys.push_back(key);
  return keys;
}

MultiArray ANEMemoryOptimizer::createZeroCopyView(const MultiArray& source, const std::vector<int>& shape,
                                                  std::int64_t offset) const {
  try {
    return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
  } catch (const ANEMemoryUtils::ANEMemoryError&) {
    // Only layout errors are translated here; an exception of another type passes through
    // unchanged, unlike in createAlignedArray.
    throw DiarizerError::invalidArrayBounds();
  }
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> from, MultiArray& to, std::int64_t offset,
                                       bool pad) const {
  if (to.dataType() != DataType::float32 || offset < 0 || offset > to.count()) return;
  // With a count of 10, offset 4 and three values, n is 3 and padding zeroes elements 7 to 9. An
  // offset equal to the count gives n = 0.
  const std::int64_t n = std::min<std::int64_t>(to.count() - offset, static_cast<std::int64_t>(from.size()));
  float* dst = to.data<float>();
  if (n > 0) std::memmove(dst + offset, from.data(), static_cast<std::size_t>(n) * sizeof(float));
  if (pad) std::fill(dst + offset + n, dst + to.count(), 0.0f);
}

}  // namespace quindle::models
