/*
 * Checks the memory layer under the diarizer's model inputs: padded, aligned arrays, views that
 * share storage, a pool of named buffers, and feature providers that hand one model's output to
 * the next. Most cases tell shared storage from copied storage, either by writing through one
 * array and reading through another or with sharesStorageWith. The pool's failures surface as
 * DiarizerError while the utilities throw their own error type, so both are checked for the same
 * bad input. Each pool test builds its own pool, so no buffers carry over between tests.
 */
#include "models/ANEMemoryUtils.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "models/ANEMemoryOptimizer.h"
#include "models/DiarizerError.h"
#include "models/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/ml/ModelDescription.h"

namespace quindle::models {
namespace {

using platform::ml::DataType;
using platform::ml::MultiArray;
using Error = ANEMemoryUtils::ANEMemoryError;

TEST(ANEMemoryUtils, StridesPadTheInnermostDimensionToSixteen) {
  struct Case {
    std::vector<int> shape;
    std::vector<std::int64_t> strides;
  };
  // Only the row length is rounded up to a multiple of 16, and the outer strides build on it: for
  // {3, 5, 10}, 10 becomes 16 and the next stride is 5 * 16 = 80. 160000 is already 16 * 10000, so
  // it stays dense. A single dimension keeps stride 1, and an empty shape gives no strides.
  const Case cases[] = {
      {{2, 160000}, {160000, 1}},
      {{32, 1, 160000}, {160000, 160000, 1}},
      {{3, 5, 10}, {80, 16, 1}},
      {{7}, {1}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ml::shapeText(c.shape));
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
  }
}

TEST(ANEMemoryUtils, AlignedArraysAreZeroedAlignedAndSizedByTheirLayout) {
  const MultiArray a = ANEMemoryUtils::createAlignedArray({3, 5, 10}, DataType::float32, true);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.rawData()) % 64, 0u);
  EXPECT_EQ(a.strides(), (std::vector<std::int64_t>{80, 16, 1}));
  // The raw pointer also reaches the padding between rows, which logical indexing skips: 3 * 80 =
  // 240 floats, although the shape holds only 150 elements.
  const float* p = a.data<float>();
  for (int i = 0; i < 240; ++i) ASSERT_EQ(p[i], 0.0f) << i;  // all 960 bytes of storage are ours and zero
  const MultiArray one = ANEMemoryUtils::createAlignedArray({1}, DataType::float16, true);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(one.rawData()) % 64, 0u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::float16), 2);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::float64), 8);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::int32), 4);
}

// The first shape's element count overflows 64 bits. The second needs 2^50 * 4 = 2^52 bytes, which
// fits in 64 bits, so an overflow check alone would not stop it; the failed allocation must be
// reported too.
TEST(ANEMemoryUtils, HugeShapesFailInsteadOfAllocating) {
  for (const std::vector<int>& shape :
       {std::vector<int>{2147483647, 2147483647, 2147483647}, std::vector<int>{1 << 30, 1 << 20}}) {
    SCOPED_TRACE(platform::ml::shapeText(shape));
    try {
      (void)ANEMemoryUtils::createAlignedArray(shape, DataType::float32, true);
      ADD_FAILURE() << "allocated";
    } catch (const Error& e) {
      EXPECT_EQ(e.errorCase(), Error::Case::allocationFailed);
    }
    ANEMemoryOptimizer pool;
    try {
      (void)pool.getPooledBuffer("huge", shape, DataType::float32);
      ADD_FAILURE() << "allocated";
    } catch (const DiarizerError& e) {
      EXPECT_EQ(e.errorCase(), DiarizerError::Case::memoryAllocationFailed);
      EXPECT_STREQ(e.what(), "Failed to allocate ANE-aligned memory.");
    }
  }
}

TEST(ANEMemoryUtils, ViewsShareStorageAndStayInsideIt) {
  MultiArray source({100}, DataType::float32);
  for (int i = 0; i < 100; ++i) source.setValue(i, i);
  // The last offset that fits: elements 90 to 99 of 100. Offset 91 would need element 100 and must
  // throw.
  const MultiArray view = ANEMemoryUtils::createZeroCopyView(source, 90, {10});
  EXPECT_EQ(view.value(0), 90);
  EXPECT_EQ(view.value(9), 99);
  source.setValue(95, -1);
  EXPECT_EQ(view.value(5), -1);  // no copy
  try {
    (void)ANEMemoryUtils::createZeroCopyView(source, 91, {10});
    ADD_FAILURE() << "made a view past the end";
  } catch (const Error& e) {
    EXPECT_EQ(e.errorCase(), Error::Case::invalidShape);
  }
  ANEMemoryOptimizer pool;
  // The pool takes the shape before the offset, the reverse of the utility's order.
  EXPECT_EQ(pool.createZeroCopyView(source, {10}, 90).value(1), 91);
  try {
    (void)pool.createZeroCopyView(source, {10}, 91);
    ADD_FAILURE() << "made a view past the end";
  } catch (const DiarizerError& e) {
    EXPECT_EQ(e.errorCase(), DiarizerError::Case::invalidArrayBounds);
    EXPECT_STREQ(e.what(), "Array bounds exceeded for zero-copy view.");
  }
}

TEST(ANEMemoryUtils, CopiesFollowStridesAndConversionsKeepValues) {
  MultiArray dense({2, 3, 5}, DataType::float32);
  for (int i = 0; i < 30; ++i) dense.setValue(i, i * 0.5);
  // The padded strides are {48, 16, 1}, so logical element 5, the start of the second row, sits at
  // storage position 16. A flat memory copy would misplace every row after the first.
  MultiArray padded = ANEMemoryUtils::createAlignedArray({2, 3, 5}, DataType::float32, true);
  ANEMemoryUtils::strideAwareCopy(dense, padded);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(padded.value(i), i * 0.5) << i;
  MultiArray back({2, 3, 5}, DataType::float32);
  ANEMemoryUtils::strideAwareCopy(padded, back);
  EXPECT_EQ(back.toFloats(), dense.toFloats());
  MultiArray other({2, 3, 4}, DataType::float32);
  EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(dense, other), Error);

  // Multiples of 0.5 up to 14.5 are exact in half precision, so the values can be compared for
  // equality.
  const MultiArray half = ANEMemoryUtils::convertToFloat16(padded);
  EXPECT_EQ(half.dataType(), DataType::float16);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(half.value(i), i * 0.5) << i;  // row by row, not one dense run
  try {
    (void)ANEMemoryUtils::convertToFloat16(MultiArray({2}, DataType::int32));
    ADD_FAILURE() << "converted integers";
  } catch (const Error& e) {
    EXPECT_EQ(e.errorCase(), Error::Case::unsupportedDataType);
  }
}

TEST(ANEMemoryOptimizer, PoolsByNameShapeAndType) {
  ANEMemoryOptimizer pool;
  MultiArray a = pool.getPooledBuffer("x", {2, 3}, DataType::float32);
  a.setValue(0, 7);
  const MultiArray again = pool.getPooledBuffer("x", {2, 3}, DataType::float32);
  EXPECT_TRUE(again.sharesStorageWith(a));
  // A pooled buffer is not cleared on reuse, so a caller must overwrite whatever it reads.
  EXPECT_EQ(again.value(0), 7);  // what its last user left
  const MultiArray reshaped = pool.getPooledBuffer("x", {3, 3}, DataType::float32);
  EXPECT_FALSE(reshaped.sharesStorageWith(a));
  EXPECT_FALSE(pool.getPooledBuffer("x", {3, 3}, DataType::float16).sharesStorageWith(reshaped));
  const MultiArray fresh = pool.initializePooledBuffer("y", {2}, DataType::float32);
  // Unlike getPooledBuffer, this gives new storage on every call, even for the same name, shape
  // and type.
  EXPECT_FALSE(pool.initializePooledBuffer("y", {2}, DataType::float32).sharesStorageWith(fresh));
  pool.clearBufferPool();
  const MultiArray afterClear = pool.getPooledBuffer("x", {2, 3}, DataType::float32);
  EXPECT_FALSE(afterClear.sharesStorageWith(a));
  EXPECT_EQ(afterClear.value(0), 0);
}

TEST(ANEMemoryOptimizer, OptimizedCopyWritesInStorageOrderAndPads) {
  ANEMemoryOptimizer pool;
  MultiArray a({8}, DataType::float32);
  a.fill(9.0);
  const float values[] = {1, 2, 3, 4, 5};
  pool.optimizedCopy(values, a, 2, true);
  // Offset 2 puts the five values in slots 2 to 6; the slots before it keep their 9, and the one
  // left after them is zeroed.
  EXPECT_EQ(a.toFloats(), (std::vector<float>{9, 9, 1, 2, 3, 4, 5, 0}));
  MultiArray half({8}, DataType::float16);
  half.fill(1.0);
  pool.optimizedCopy(values, half, 0, true);
  EXPECT_EQ(half.value(0), 1.0);           // not a 32-bit array: untouched
  pool.optimizedCopy(values, a, 9, true);  // past the end: nothing
  EXPECT_EQ(a.value(7), 0);
}

TEST(ZeroCopyDiarizerFeatureProvider, ChainsAndPairs) {
  const MultiArray x({2}, DataType::float32), m({3}, DataType::float32);
  const ZeroCopyDiarizerFeatureProvider source({{"out", x}});
  EXPECT_EQ(source.featureNames(), (std::set<std::string>{"out"}));
  EXPECT_EQ(source.featureArray("other"), nullptr);
  // The extra array also named "in" loses to the chained output, as the check against x shows.
  const auto chained = ZeroCopyDiarizerFeatureProvider::chain(source, "out", "in", {{"weights", m}, {"in", m}});
  ASSERT_NE(chained, nullptr);
  EXPECT_TRUE(chained->featureArray("in")->sharesStorageWith(x));
  EXPECT_TRUE(chained->featureArray("weights")->sharesStorageWith(m));
  EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(source, "missing", "in"), nullptr);
  // Three waveforms and two masks give two pairs; the waveform without a partner is dropped.
  const auto pairs = ZeroCopyDiarizerFeatureProvider::batchProvider({x, x, x}, {m, m});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
  prefetchToNeuralEngine(MultiArray({0}, DataType::float32));  // an empty array: nothing to touch
  prefetchToNeuralEngine(x);
}

}  // namespace
}  // namespace quindle::models
