// The huge-page allocator under a growing vector: memory on a huge-page boundary, zeroed, every byte
// usable, and given back whole when the vector grows or goes (the sanitizers and the system's mapping
// checks see a wrong size or start).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ml/HugePageAllocator.h"

namespace quindle::platform::ml {
namespace {

TEST(HugePageAllocator, AGrowingVectorKeepsItsValuesOnAHugePageBoundary) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  std::vector<std::int8_t, HugePageAllocator<std::int8_t>> v;
  for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, kHugePage, 3 * kHugePage + 17}) {
    SCOPED_TRACE(size);
    const std::size_t before = v.size();
    v.resize(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % kHugePage, 0u);
    for (std::size_t i = 0; i < before; ++i) ASSERT_EQ(v[i], static_cast<std::int8_t>(i * 7)) << i;
    for (std::size_t i = before; i < size; ++i) ASSERT_EQ(v[i], 0) << i;
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::int8_t>(i * 7);
  }
  std::vector<float, HugePageAllocator<float>> floats(100, 1.5f);
  EXPECT_EQ(floats.back(), 1.5f);
}

}  // namespace
}  // namespace quindle::platform::ml
