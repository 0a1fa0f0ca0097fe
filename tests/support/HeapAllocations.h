// Counts the heap allocations of a whole test program, on every thread: the replaceable global
// operator new and its aligned form are replaced by counting versions over malloc. Include this header
// in exactly one file of a test program (a second would define the operators twice). The sanitizers
// still see every block, since they watch malloc and free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quindle::testsupport {

inline std::atomic<std::uint64_t> heapAllocationCounter{0};

// Allocations made in the whole process so far.
inline std::uint64_t heapAllocations() { return heapAllocationCounter.load(std::memory_order_relaxed); }

}  // namespace quindle::testsupport

namespace quindle::testsupport::detail {

inline void* countedAllocation(std::size_t size, std::size_t alignment) noexcept {
  heapAllocationCounter.fetch_add(1, std::memory_order_relaxed);
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size == 0 ? 1 : size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment + (size == 0 ? alignment : 0));
}

inline void* countedOrThrow(std::size_t size, std::size_t alignment) {
  if (void* p = countedAllocation(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace quindle::testsupport::detail

// Every form is replaced, since a sanitizer runtime supplies its own for any form left out, and a block
// from one would reach the other's release.
void* operator new(std::size_t n) { return quindle::testsupport::detail::countedOrThrow(n, 0); }
void* operator new[](std::size_t n) { return quindle::testsupport::detail::countedOrThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return quindle::testsupport::detail::countedOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return quindle::testsupport::detail::countedOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return quindle::testsupport::detail::countedAllocation(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return quindle::testsupport::detail::countedAllocation(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return quindle::testsupport::detail::countedAllocation(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return quindle::testsupport::detail::countedAllocation(n, static_cast<std::size_t>(a));
}

// The replaced forms allocate with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
