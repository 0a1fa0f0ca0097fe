#pragma once
// Memory for weights the process holds itself, in huge pages where the system offers them: a one-token
// product streams every byte once, and 4 KiB pages would cost a TLB miss and a stalled prefetch each. The
// memory comes from the system untouched and is not cleared again: a load writes every byte it keeps, and
// clearing a buffer first would cost a second pass over gigabytes, and a page fault every 4 KiB, for
// nothing.
#include <cstddef>
#include <memory>
#include <span>

namespace quindle::platform::ml {

class ThreadPool;

class WeightBuffer {
 public:
  WeightBuffer() = default;
  /// Throws std::bad_alloc when the system refuses the memory.
  explicit WeightBuffer(std::size_t bytes);
  /// Bytes that live elsewhere (a stored copy's read-only mapping), held while `owner` is: they are read,
  /// never written, and nothing is made or faulted in for them.
  WeightBuffer(std::span<const std::byte> bytes, std::shared_ptr<const void> owner);
  ~WeightBuffer();
  WeightBuffer(WeightBuffer&& other) noexcept;
  WeightBuffer& operator=(WeightBuffer&& other) noexcept;
  WeightBuffer(const WeightBuffer&) = delete;
  WeightBuffer& operator=(const WeightBuffer&) = delete;

  [[nodiscard]] void* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  /// Whether the bytes live elsewhere.
  [[nodiscard]] bool lent() const { return owner_ != nullptr; }

  /// Lent bytes copied into memory of the process's own (on `pool`'s threads; may be null), the lender let
  /// go; bytes already its own stay as they are. Not while another thread reads them.
  void makeOwn(ThreadPool* pool);

  /// At least `bytes` of memory for passing work: `scratch`'s, grown to fit where it is smaller (a load
  /// converting many weights on one thread then faults its pages in once), or else `own`'s, made for
  /// this one use.
  [[nodiscard]] static void* scratch(WeightBuffer* scratch, WeightBuffer& own, std::size_t bytes);

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<const void> owner_;  // set for bytes that live elsewhere
};

}  // namespace quindle::platform::ml
