/*
 * Works out, for a fixed pair of lengths, which two source frames each output frame blends and
 * with what weights, then applies that table to value vectors. The constructor does the index
 * arithmetic once, and interpolate only reads the table, so one object can resample many vectors.
 */
#include "diarization/Offline/Utils/WeightInterpolation.h"

#include <algorithm>
#include <cmath>

namespace quindle::diarization::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength_)
    : outputLength(std::max<std::int64_t>(1, outputLength_)) {
  const std::int64_t n = std::max<std::int64_t>(1, inputLength);
  const std::int64_t m = outputLength;
  const auto count = static_cast<std::size_t>(m);
  lowerIndices.reserve(count);
  upperIndices.reserve(count);
  lowerWeights.reserve(count);
  upperWeights.reserve(count);
  const float scale = static_cast<float>(m) / static_cast<float>(n);
  const auto last = static_cast<float>(n - 1);
  for (std::int64_t i = 0; i < m; ++i) {
    // Output frame centres are mapped back to source positions: 4 frames to 2 gives scale 0.5 and
    // positions 0.5 and 2.5, so the outputs average frames 0 and 1, then 2 and 3.
    const float raw = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
    float pos = raw > last ? last : raw;
    if (raw <= 0) pos = 0;
    const auto lower = std::min<std::int64_t>(n - 1, static_cast<std::int64_t>(std::floor(pos)));
    // At the last source frame both indices coincide and frac is 0, so no index runs past the end.
    const std::int64_t upper = std::min<std::int64_t>(n - 1, lower + 1);
    const float frac = pos - static_cast<float>(lower);
    lowerIndices.push_back(lower);
    upperIndices.push_back(upper);
    lowerWeights.push_back(1.0f - frac);
    upperWeights.push_back(frac);
    maxSourceIndex = std::max(maxSourceIndex, upper);
  }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& values) const {
  if (values.empty()) return {};
  const auto lastIndex = static_cast<std::int64_t>(values.size()) - 1;
  const auto at = [&](std::int64_t i) { return values[static_cast<std::size_t>(std::min(i, lastIndex))]; };
  std::vector<float> out(static_cast<std::size_t>(outputLength));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float low = at(lowerIndices[i]) * lowerWeights[i];
    const float high = at(upperIndices[i]) * upperWeights[i];
    out[i] = low + high;
  }
  return out;
}

}  // namespace quindle::diarization::WeightInterpolation
