#include "platform/ml/HugePageAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace quindle::platform::ml {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mappedBytes(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

void* allocateHugePages(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  const std::size_t size = mappedBytes(bytes);
  // One huge page more than needed, so that the memory can start on a boundary; the rest goes back.
  void* mapping = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(mapping);
  const auto start = (begin + kHugePage - 1) / kHugePage * kHugePage;
  if (start > begin) ::munmap(mapping, start - begin);
  const std::uintptr_t end = begin + size + kHugePage;
  if (end > start + size) ::munmap(reinterpret_cast<void*>(start + size), end - (start + size));
  // Advice only: without huge pages the memory works the same. A tail smaller than a huge page stays in small
  // pages, so that a small buffer holds no more than it touches.
  if (bytes >= kHugePage) (void)::madvise(reinterpret_cast<void*>(start), bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void freeHugePages(void* data, std::size_t bytes) noexcept {
  if (data != nullptr) ::munmap(data, mappedBytes(bytes == 0 ? 1 : bytes));
}

}  // namespace quindle::platform::ml
