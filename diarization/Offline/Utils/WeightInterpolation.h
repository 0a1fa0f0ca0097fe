#pragma once
// Resamples a speaker's frame weights from the segmentation frame rate to the frame count of the
// embedding model's weight input: linear interpolation between the two nearest source frames, with
// pixel-centre alignment, in 32-bit floats.
#include <cstdint>
#include <vector>

namespace quindle::diarization::WeightInterpolation {

struct InterpolationCoefficients {
  std::vector<std::int64_t> lowerIndices;
  std::vector<std::int64_t> upperIndices;
  std::vector<float> lowerWeights;
  std::vector<float> upperWeights;
  std::int64_t maxSourceIndex = 0;
  std::int64_t outputLength = 0;

  /// Both lengths at least 1; a smaller one is taken as 1.
  InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

  /// outputLength values; an empty input gives an empty output. An input too short for the coefficients
  /// reads its last value in place of the missing ones.
  [[nodiscard]] std::vector<float> interpolate(const std::vector<float>& values) const;
};

}  // namespace quindle::diarization::WeightInterpolation
