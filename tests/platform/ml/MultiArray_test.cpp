/*
 * Pins down the bit patterns of Float16 and the behaviour of MultiArray as a shared handle on
 * typed, strided storage. Two ways of addressing run through the array tests: a linear index
 * counts elements in row order, whatever the layout, while offsetOf gives the position in storage.
 * They agree for packed arrays and part for padded or transposed views.
 */
#include "platform/ml/MultiArray.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quindle::platform::ml {
namespace {

TEST(Float16, ConvertsLikeIeeeHalfPrecision) {
  struct Case {
    float in;
    std::uint16_t bits;
  };
  // As an example, 0xF0E2 has its sign bit set, exponent 28 - 15 = 13 and fraction 226 / 1024,
  // which gives -(8192 + 1808) = -10000. 65504 is the largest finite half; 65520, halfway to
  // 65536, already rounds to infinity.
  const Case cases[] = {
      {0.0f, 0x0000},           {-0.0f, 0x8000},     {1.0f, 0x3C00},
      {-2.0f, 0xC000},          {-10000.0f, 0xF0E2}, {65504.0f, 0x7BFF},
      {65520.0f, 0x7C00},       {1e6f, 0x7C00},      {-std::numeric_limits<float>::infinity(), 0xFC00},
      {5.9604645e-8f, 0x0001},   // smallest subnormal
      {2.9802322e-8f, 0x0000},   // exactly half of it rounds to even (zero)
      {6.1035156e-5f, 0x0400},   // smallest normal
      {1.00048828125f, 0x3C00},  // halfway between 1 and the next half: ties to even
      {1.00146484375f, 0x3C02},  // halfway between 0x3C01 and 0x3C02: ties to even
      {0.1f, 0x2E66},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Bits are compared because -0 and 0 are equal as floats.
    EXPECT_EQ(Float16(c.in).bits, c.bits);
  }
  EXPECT_TRUE(std::isnan(Float16(std::nanf("")).toFloat()));
  // Every finite half survives a round trip through float.
  for (std::uint32_t b = 0; b < 0x10000; ++b) {
    const auto h = Float16::fromBits(static_cast<std::uint16_t>(b));
    // An all-ones exponent with a nonzero fraction is a NaN. The two infinities have a zero
    // fraction and stay in the check.
    if ((b & 0x7C00) == 0x7C00 && (b & 0x3FF)) continue;  // NaN payloads
    ASSERT_EQ(Float16(h.toFloat()).bits, h.bits) << std::hex << b;
  }
}

TEST(MultiArray, CopiesShareTheElements) {
  MultiArray a({2, 3}, DataType::float32);
  MultiArray b = a;
  b.setValue(4, 7.5);
  EXPECT_EQ(a.value(4), 7.5);
  EXPECT_TRUE(a.sharesStorageWith(b));
  MultiArray c = a.copy();
  c.setValue(4, 1.0);
  EXPECT_EQ(a.value(4), 7.5);
  EXPECT_FALSE(a.sharesStorageWith(c));
}

TEST(MultiArray, NewArraysAreZeroAndSizedByType) {
  for (DataType t : {DataType::float16, DataType::float32, DataType::int32, DataType::float64}) {
    SCOPED_TRACE(dataTypeName(t));
    MultiArray a({1, 4, 1, 5}, t);
    EXPECT_EQ(a.count(), 20);
    // Built from the last dimension backwards: 1, then 5, 5 * 1 = 5 and 5 * 4 = 20.
    EXPECT_EQ(a.strides(), (std::vector<std::int64_t>{20, 5, 5, 1}));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(a.value(i), 0.0);
    a.setValue(19, -3.0);
    EXPECT_EQ(a.value(19), -3.0);
  }
}

TEST(MultiArray, LinearIndexFollowsStrides) {
  // A [2, 3] view over a 2 x 4 row-padded buffer, and a transposed view over a 3 x 2 buffer.
  std::vector<float> padded = {0, 1, 2, -1, 3, 4, 5, -1};
  // Merely fills the owner parameter: the wrapped buffers are local vectors that outlive their
  // views.
  auto owner = std::make_shared<int>(0);
  MultiArray rows = MultiArray::wrap(padded.data(), {2, 3}, {4, 1}, DataType::float32, owner);
  EXPECT_FALSE(rows.isContiguous());
  // Linear index 3 is {1, 0}, at storage offset 4, so the padding at offset 3 is stepped over.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rows.value(i), i);
  EXPECT_EQ(rows.offsetOf({1, 2}), 6);
  rows.setValue(5, 9);
  EXPECT_EQ(padded[6], 9);
  EXPECT_EQ(padded[3], -1);  // padding untouched
  EXPECT_EQ(rows.copy().toFloats(), (std::vector<float>{0, 1, 2, 3, 4, 9}));

  std::vector<std::int32_t> colMajor = {0, 3, 1, 4, 2, 5};  // [2, 3] stored column by column
  // Element {i, j} lies at i + 2j: {1, 0} is at offset 1, which holds 3, its linear index.
  MultiArray cols = MultiArray::wrap(colMajor.data(), {2, 3}, {1, 2}, DataType::int32, owner);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cols.value(i), i);
  // Conversion also repacks into row order, so the result is contiguous although its source is
  // not.
  MultiArray h = cols.converted(DataType::float16);
  EXPECT_TRUE(h.isContiguous());
  EXPECT_EQ(h.toFloats(), (std::vector<float>{0, 1, 2, 3, 4, 5}));
}

TEST(MultiArray, IntegerWritesTruncateAndSaturate) {
  MultiArray a({4}, DataType::int32);
  // Truncation goes toward zero, so -2.7 becomes -2, not -3. In C++ a plain cast of the next three
  // values to int32 is undefined, so setValue has to settle them itself: out of range goes to the
  // nearer limit, NaN to 0.
  a.setValue(0, -2.7);
  a.setValue(1, 1e12);
  a.setValue(2, -1e12);
  a.setValue(3, std::nan(""));
  EXPECT_EQ(a.value(0), -2);
  EXPECT_EQ(a.value(1), 2147483647);
  EXPECT_EQ(a.value(2), -2147483648.0);
  EXPECT_EQ(a.value(3), 0);
}

TEST(MultiArray, RejectsBadIndexesAndTypes) {
  MultiArray a({2, 2}, DataType::float16);
  // Four elements make 3 the last valid index, so 4 is the first one past the end.
  EXPECT_THROW((void)a.value(4), std::out_of_range);
  EXPECT_THROW((void)a.value(-1), std::out_of_range);
  EXPECT_THROW((void)a.offsetOf({2, 0}), std::out_of_range);
  // Typed access must match the stored type: 2-byte halves read as 4-byte floats would give wrong
  // values and run past the end.
  EXPECT_THROW((void)a.data<float>(), std::logic_error);
  EXPECT_THROW(MultiArray({-1}, DataType::float32), std::invalid_argument);
  EXPECT_EQ(a.describe(), "[2, 2] float16");
}

}  // namespace
}  // namespace quindle::platform::ml
