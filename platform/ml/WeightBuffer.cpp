#include "platform/ml/WeightBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace quindle::platform::ml {

namespace {
constexpr std::size_t kHugePage = 2u << 20;
}

WeightBuffer::WeightBuffer(std::size_t bytes) : size_(bytes) {
  if (bytes == 0) return;
  // Over-allocated by one huge page so the data can start on a huge-page boundary; the pages never
  // touched cost nothing.
  mappingSize_ = (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  mapping_ = ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    throw std::bad_alloc();
  }
  const auto start = (reinterpret_cast<std::uintptr_t>(mapping_) + kHugePage - 1) / kHugePage * kHugePage;
  data_ = reinterpret_cast<void*>(start);
  // Advice only: without huge pages the buffer works the same, a little slower. The tail past the last
  // whole huge page stays in small pages, so no buffer holds up to 2 MiB it never uses.
  if (bytes >= kHugePage) (void)::madvise(data_, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
}

WeightBuffer::~WeightBuffer() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
}

WeightBuffer::WeightBuffer(WeightBuffer&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

WeightBuffer& WeightBuffer::operator=(WeightBuffer&& other) noexcept {
  if (this != &other) {
    if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingSize_ = std::exchange(other.mappingSize_, 0);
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
