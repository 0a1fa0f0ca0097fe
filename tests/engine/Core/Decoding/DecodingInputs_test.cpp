/*
 * Checks how reset prepares the decoder's inputs for p prefilled tokens in a context of n
 * positions. The cache length becomes p - 1, the padding mask is opened below p and closed from
 * there up to n, and the update mask marks the last prefilled position alone. The tensors are
 * written in place through their strides, and the key cache keeps its contents.
 */
#include "engine/Core/Decoding/DecodingInputs.h"

#include <gtest/gtest.h>

namespace quindle::engine {
namespace {

using platform::ml::DataType;
using platform::ml::MultiArray;

DecodingInputs makeInputs(int positions) {
  DecodingInputs in;
  in.cacheLength = MultiArray({1}, DataType::int32);
  in.kvCacheUpdateMask = MultiArray({1, positions}, DataType::int32);
  in.decoderKeyPaddingMask = MultiArray({1, positions}, DataType::float16);
  in.keyCache = MultiArray({1, 2, 1, positions}, DataType::float16);
  in.decoderKeyPaddingMask.fill(-10000.0);
  in.kvCacheUpdateMask.setValue(7, 1);  // stale marks that reset must clear
  in.keyCache.setValue(5, 0.5);
  return in;
}

TEST(DecodingInputsReset, SetsLengthAndMasks) {
  struct Case {
    const char* name;
    int p, n;
    int cacheLength;
    int openBelow;  // padding 0 at [0, openBelow), -10000 at [openBelow, n)
    int updateAt;   // -1: no position
  };
  // With 300 tokens in a context of 224 the length is still 299, uncapped, while the mark stays on
  // the last position, 223. With none prefilled the length is -1 and no position is marked.
  const Case cases[] = {
      {"three prefilled", 3, 224, 2, 3, 2},
      {"nothing prefilled", 0, 224, -1, 0, -1},
      {"more than the context", 300, 224, 299, 224, 223},
      {"exactly the context", 224, 224, 223, 224, 223},
      {"one prefilled", 1, 10, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodingInputs in = makeInputs(224);
    DecodingInputs alias = in;  // a copy shares the tensors and sees the reset
    in.reset(c.p, c.n);
    EXPECT_EQ(alias.cacheLength.value(0), c.cacheLength);
    for (int i = 0; i < c.n; ++i) {
      ASSERT_EQ(alias.decoderKeyPaddingMask.value(i), i < c.openBelow ? 0.0 : -10000.0) << i;
      ASSERT_EQ(alias.kvCacheUpdateMask.value(i), i == c.updateAt ? 1.0 : 0.0) << i;
    }
    EXPECT_EQ(alias.keyCache.value(5), 0.5);  // caches keep their contents
  }
}

TEST(DecodingInputsReset, LeavesPositionsBeyondTheContextAlone) {
  DecodingInputs in = makeInputs(224);
  // The tensors have 224 positions, but reset works only on the first 10.
  in.reset(3, 10);
  EXPECT_EQ(in.decoderKeyPaddingMask.value(10), -10000.0);
  EXPECT_EQ(in.decoderKeyPaddingMask.value(2), 0.0);
  EXPECT_EQ(in.kvCacheUpdateMask.value(2), 1.0);
}

TEST(DecodingInputsReset, WritesThroughStrides) {
  // A [1, 4] mask that is every other element of an 8-element buffer.
  std::vector<platform::ml::Float16> buffer(8, platform::ml::Float16(5.0f));
  // The 9s here and the 5s above fill the gaps between mask elements, so a write that ignored the
  // strides would show.
  std::vector<std::int32_t> update(8, 9);
  DecodingInputs in;
  in.cacheLength = MultiArray({1}, DataType::int32);
  in.decoderKeyPaddingMask =
      MultiArray::wrap(buffer.data(), {1, 4}, {8, 2}, DataType::float16, std::make_shared<int>(0));
  // With a stride of 2, position i of the mask is element 2 * i of the buffer.
  in.kvCacheUpdateMask = MultiArray::wrap(update.data(), {1, 4}, {8, 2}, DataType::int32, std::make_shared<int>(0));
  in.reset(2, 4);
  EXPECT_EQ(buffer[0].toFloat(), 0.0f);
  EXPECT_EQ(buffer[2].toFloat(), 0.0f);
  EXPECT_EQ(buffer[4].toFloat(), -10000.0f);
  // The half-precision value is exact: exponent 28 - 15 = 13 and fraction 226 give -(1 + 226/1024)
  // * 8192 = -10000.
  EXPECT_EQ(buffer[4].bits, 0xF0E2);
  EXPECT_EQ(buffer[1].toFloat(), 5.0f);
  // p = 2 marks position 1, which is element 2; the other even elements are cleared and the odd
  // ones keep their 9.
  EXPECT_EQ(update, (std::vector<std::int32_t>{0, 9, 1, 9, 0, 9, 0, 9}));
}

}  // namespace
}  // namespace quindle::engine
