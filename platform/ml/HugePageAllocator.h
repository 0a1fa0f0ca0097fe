#pragma once
// An allocator for the large buffers a window's passes write and read again (the 8-bit rows of a
// product's input), each allocation a mapping of its own in huge pages where the system offers them.
// Made by malloc, such a buffer of megabytes came in 4 KiB pages, and its first use faulted each page in
// on one thread: tens of milliseconds at a process's first window.
#include <cstddef>
#include <new>

namespace quindle::platform::ml {

/// `bytes` of zeroed memory starting on a huge-page boundary; throws std::bad_alloc.
[[nodiscard]] void* allocateHugePages(std::size_t bytes);
/// Gives back what allocateHugePages(bytes) returned.
void freeHugePages(void* data, std::size_t bytes) noexcept;

template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  explicit HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocateHugePages(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { freeHugePages(p, n * sizeof(T)); }
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

}  // namespace quindle::platform::ml
