#include "platform/foundation/compression/Deflate.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quindle::platform::compression {
namespace {

TEST(Deflate, RepetitiveDataShrinksAndNoiseDoesNot) {
  const std::vector<unsigned char> repeated(100000, 'a');
  EXPECT_LT(deflatedSize(repeated, 5), 1000u);

  std::vector<unsigned char> noise(100000);
  std::mt19937 random(3);
  for (auto& b : noise) b = static_cast<unsigned char>(random());
  EXPECT_GT(deflatedSize(noise, 5), noise.size() - 100);

  // A raw stream (no zlib header or checksum): the empty input is one empty final block of two bytes.
  EXPECT_EQ(deflatedSize({}, 5), 2u);
}

TEST(Deflate, AnImpossibleLevelIsAnError) { EXPECT_THROW((void)deflatedSize({}, 42), std::runtime_error); }

}  // namespace
}  // namespace quindle::platform::compression
