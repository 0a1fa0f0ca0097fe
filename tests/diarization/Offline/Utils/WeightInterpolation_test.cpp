#include "diarization/Offline/Utils/WeightInterpolation.h"

#include <gtest/gtest.h>

namespace quindle::diarization::WeightInterpolation {
namespace {

TEST(WeightInterpolation, ResamplesByPixelCentres) {
  struct Case {
    std::int64_t n, m;
    std::vector<float> in, out;
  };
  const Case cases[] = {
      {2, 4, {0, 1}, {0, 0.25f, 0.75f, 1}},  // the clamped ends of an upsampling
      {4, 2, {0, 1, 2, 3}, {0.5f, 2.5f}},    // downsampling averages neighbours
      {3, 3, {1, 0, 1}, {1, 0, 1}},          // equal lengths copy
      {1, 3, {0.5f}, {0.5f, 0.5f, 0.5f}},    // one source frame feeds every output
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " -> " << c.m);
    const InterpolationCoefficients k(c.n, c.m);
    EXPECT_EQ(k.outputLength, c.m);
    EXPECT_EQ(k.maxSourceIndex, c.n - 1);
    const auto out = k.interpolate(c.in);
    ASSERT_EQ(out.size(), c.out.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << i;
  }
}

TEST(WeightInterpolation, EmptyAndShortInputsStayInBounds) {
  const InterpolationCoefficients k(589, 7);
  EXPECT_TRUE(k.interpolate({}).empty());
  // Shorter than the coefficients expect (a caller error): the last value stands in, nothing is read past it.
  const auto out = k.interpolate({1, 1, 1});
  ASSERT_EQ(out.size(), 7u);
  for (float v : out) EXPECT_FLOAT_EQ(v, 1);
  const InterpolationCoefficients degenerate(0, 0);
  EXPECT_EQ(degenerate.outputLength, 1);
  EXPECT_EQ(degenerate.interpolate({3}), std::vector<float>{3});
}

}  // namespace
}  // namespace quindle::diarization::WeightInterpolation
