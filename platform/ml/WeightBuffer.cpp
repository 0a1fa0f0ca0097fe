/*
 * Holds a block of bytes that is either its own or lent, told apart by owner_ alone: null means
 * the block goes back through freeHugePages, set means only the reference is dropped. Moves leave
 * the source empty, so a block is not freed twice. makeOwn turns a lent block into an owned one by
 * filling a second buffer and moving it in.
 */
#include "platform/ml/WeightBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ml/HugePageAllocator.h"
#include "platform/ml/ThreadPool.h"

namespace quindle::platform::ml {

WeightBuffer::WeightBuffer(std::size_t bytes) : size_(bytes) {
  if (bytes > 0) data_ = allocateHugePages(bytes);
}

// The bytes are only ever read through data(), which hands out the pointer the kernels take.
WeightBuffer::WeightBuffer(std::span<const std::byte> bytes, std::shared_ptr<const void> owner)
    : data_(const_cast<std::byte*>(bytes.data())), size_(bytes.size()), owner_(std::move(owner)) {}

WeightBuffer::~WeightBuffer() {
  if (!owner_) freeHugePages(data_, size_);
}

WeightBuffer::WeightBuffer(WeightBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      owner_(std::move(other.owner_)) {}

WeightBuffer& WeightBuffer::operator=(WeightBuffer&& other) noexcept {
  if (this != &other) {
    if (!owner_) freeHugePages(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    owner_ = std::move(other.owner_);
    other.owner_.reset();
  }
  return *this;
}

void WeightBuffer::makeOwn(ThreadPool* pool) {
  if (!lent()) return;
  WeightBuffer own(size_);
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  // Rounds up: 10 MiB gives 3 pieces of 4, 4 and 2 MiB, the std::min below cutting the last one
  // short.
  const std::size_t pieces = (size_ + kPiece - 1) / kPiece;
  auto copy = [&](std::size_t b, std::size_t e, int) {
    for (std::size_t i = b; i < e; ++i) {
      const std::size_t at = i * kPiece;
      std::memcpy(static_cast<std::byte*>(own.data()) + at, static_cast<const std::byte*>(data_) + at,
                  std::min(kPiece, size_ - at));
    }
  };
  if (pool != nullptr) {
    pool->parallelFor(pieces, copy);
  } else {
    copy(0, pieces, 0);
  }
  *this = std::move(own);
}

void* WeightBuffer::scratch(WeightBuffer* scratch, WeightBuffer& own, std::size_t bytes) {
  WeightBuffer& use = scratch != nullptr ? *scratch : own;
  // Growing replaces the buffer instead of extending it, so earlier contents are not carried over.
  if (use.size() < bytes) use = WeightBuffer(bytes);
  return use.data();
}

}  // namespace quindle::platform::ml
