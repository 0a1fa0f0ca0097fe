/*
 * Checks when the cross-attention cache gives up an entry for refilling, and that the content hash
 * depends on an array's values but not on the thread count. Ownership decides the recycling cases,
 * so the tests watch entries through raw pointers, which add no reference.
 */
#include "platform/ml/whisper/CrossAttentionCache.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/ml/ThreadPool.h"

namespace quindle::platform::ml::whisper {
namespace {

std::shared_ptr<CrossKeysValues> entry(std::uint64_t key) {
  auto e = std::make_shared<CrossKeysValues>();
  e->key = key;
  e->reserve(2, 4, kernels::WeightType::f16, kernels::WeightType::f16);
  return e;
}

TEST(CrossAttentionCache, RecyclesOnlyTheOldestEntryThatNobodyHolds) {
  CrossAttentionCache cache(2);
  auto a = entry(1);
  const CrossKeysValues* aStorage = a.get();
  cache.insert(a);
  EXPECT_EQ(cache.recycle(), nullptr) << "a cache with room keeps its entries";
  cache.insert(entry(2));
  EXPECT_EQ(cache.recycle(), nullptr) << "the oldest entry is still held by a prediction";
  // Drops the last reference outside the cache; entry 2 was inserted as a temporary, so age alone
  // now picks entry 1.
  a.reset();
  const auto recycled = cache.recycle();
  ASSERT_NE(recycled, nullptr);
  EXPECT_EQ(recycled.get(), aStorage);
  EXPECT_EQ(cache.find(1), nullptr);
  EXPECT_NE(cache.find(2), nullptr);
}

TEST(CrossAttentionCache, HandsOutTheSpareOnceWhileItFillsThenItsOldestEntry) {
  CrossAttentionCache cache(2);
  cache.insert(entry(1));
  auto spare = entry(0);
  spare->touch();
  const CrossKeysValues* spareStorage = spare.get();
  cache.keepSpare(std::move(spare));
  // One of two places is filled, so without the spare this would return null.
  const auto first = cache.recycle();
  EXPECT_EQ(first.get(), spareStorage);
  EXPECT_EQ(cache.recycle(), nullptr) << "the spare goes out once";
  // Fills the second place, which makes entry 1 recyclable.
  cache.insert(entry(2));
  const auto oldest = cache.recycle();
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->key, 1u);
  EXPECT_NE(cache.find(2), nullptr);
}

TEST(CrossAttentionCache, TheHashIsTheSameOnAnyNumberOfThreadsAndFollowsTheValues) {
  // Large enough to be hashed in many pieces.
  MultiArray a({1, 512, 1, 1500}, DataType::float16);
  for (std::int64_t i = 0; i < a.count(); ++i) a.setValue(i, std::sin(0.01 * static_cast<double>(i)));
  ThreadPool pool(3);
  const std::uint64_t alone = contentHash(a), shared = contentHash(a, &pool);
  EXPECT_EQ(alone, shared);
  // Changes only element 767,999, the last, so a hash that dropped the final piece would fail; no
  // sine reaches 5.
  a.setValue(a.count() - 1, 5.0);
  EXPECT_NE(contentHash(a, &pool), shared);
  // Repeats the fill's expression to restore the same 16-bit value.
  a.setValue(a.count() - 1, std::sin(0.01 * static_cast<double>(a.count() - 1)));
  EXPECT_EQ(contentHash(a, &pool), shared);
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
