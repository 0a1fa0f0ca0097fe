#include "platform/ml/WeightBuffer.h"

#include <utility>

#include "platform/ml/HugePageAllocator.h"

namespace quindle::platform::ml {

WeightBuffer::WeightBuffer(std::size_t bytes) : size_(bytes) {
  if (bytes > 0) data_ = allocateHugePages(bytes);
}

WeightBuffer::~WeightBuffer() { freeHugePages(data_, size_); }

WeightBuffer::WeightBuffer(WeightBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

WeightBuffer& WeightBuffer::operator=(WeightBuffer&& other) noexcept {
  if (this != &other) {
    freeHugePages(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void* WeightBuffer::scratch(WeightBuffer* scratch, WeightBuffer& own, std::size_t bytes) {
  WeightBuffer& use = scratch != nullptr ? *scratch : own;
  if (use.size() < bytes) use = WeightBuffer(bytes);
  return use.data();
}

}  // namespace quindle::platform::ml
