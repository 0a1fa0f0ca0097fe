// The 8-bit form's values, quantized at load, against the textbook rule written out here: one scale per
// block of a row mapping its largest magnitude to 127, each value divided by it and rounded half away
// from zero, held to ±127.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/ml/Safetensors.h"
#include "platform/ml/whisper/WhisperWeights.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

struct Expected {
  std::vector<std::int8_t> values;
  std::vector<float> scales;
};

Expected textbook(const std::vector<float>& w, int rows, int cols, int block) {
  const int width = block > 0 ? block : cols, blocks = (cols + width - 1) / width;
  Expected e;
  for (int r = 0; r < rows; ++r)
    for (int b = 0; b < blocks; ++b) {
      const int begin = b * width, end = std::min(cols, begin + width);
      float peak = 0;
      for (int c = begin; c < end; ++c) peak = std::max(peak, std::fabs(w[static_cast<std::size_t>(r * cols + c)]));
      const float scale = peak > 0 ? peak / 127.0f : 1.0f;
      e.scales.push_back(scale);
      for (int c = begin; c < end; ++c)
        e.values.push_back(static_cast<std::int8_t>(
            std::clamp(std::lround(w[static_cast<std::size_t>(r * cols + c)] / scale), -127L, 127L)));
    }
  return e;
}

TEST(WeightQuantization, MatchesTheRoundingRuleAtTiesBoundsAndOddValues) {
  constexpr int kCols = 32;
  // Row 0: a peak of 127 makes the scale 1, so every value meets the rounding as it is: ties either side of
  // zero, values a hair off a tie, the bounds. Row 1: a NaN, which no scale takes, and another peak. Row 2:
  // zeros. Row 3: values a thousandth of row 0's.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> row0{127.0f,  -127.0f,    0.5f,        -0.5f,        1.5f,       2.5f,        -2.5f, 126.5f,
                          -126.5f, 100.5f,     0.49999997f, -0.49999997f, 3.4999998f, -3.5000002f, 0.0f,  -0.0f,
                          64.5f,   -64.49999f, 1e-30f,      -126.49999f,  12.25f,     -12.75f,     5.5f,  6.5f,
                          -7.5f,   -8.5f,      0.25f,       -0.75f,       99.999f,    -99.5f,      33.5f, -126.99999f};
  std::vector<float> w = row0;
  for (int c = 0; c < kCols; ++c) w.push_back(c == 5 ? nan : std::sin(static_cast<float>(c)) * (c == 9 ? 3.0f : 1.0f));
  w.insert(w.end(), kCols, 0.0f);
  for (const float v : row0) w.push_back(v / 1000.0f);
  const int rows = static_cast<int>(w.size()) / kCols;

  testsupport::TempFolder temp;
  TensorSpec spec{"w", TensorType::f32, {rows, kCols}, [&](std::span<std::byte> out) {
                    std::memcpy(out.data(), w.data(), out.size());
                  }};
  writeSafetensors(temp.path() / "w.safetensors", {spec});
  for (const int block : {0, 16}) {
    SCOPED_TRACE("block " + std::to_string(block));
    WeightReader reader(Safetensors::open(temp.path() / "w.safetensors"), "", WeightForm::int8, block);
    const kernels::WeightMatrix m = reader.matrix("w", rows, kCols);
    ASSERT_EQ(m.type, kernels::WeightType::s8);
    const Expected want = textbook(w, rows, kCols, block);
    const auto* got = static_cast<const std::int8_t*>(m.data);
    for (std::size_t i = 0; i < want.values.size(); ++i)
      EXPECT_EQ(got[i], want.values[i]) << "row " << i / kCols << " column " << i % kCols << ": " << w[i];
    for (std::size_t i = 0; i < want.scales.size(); ++i) EXPECT_EQ(m.scales[i], want.scales[i]) << i;
  }
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
