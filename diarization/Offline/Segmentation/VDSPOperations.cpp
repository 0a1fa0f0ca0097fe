/*
 * Scales a vector to unit length and computes a log-sum-exp, in single precision and without
 * changing the input.
 */
#include "diarization/Offline/Segmentation/VDSPOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quindle::diarization::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float>& v) {
  if (v.empty()) return v;
  float sum = 0;
  for (float x : v) sum += x * x;
  const float scale = 1.0f / std::max(std::sqrt(sum), 1e-12f);
  std::vector<float> out(v);
  for (float& x : out) x *= scale;
  return out;
}

float logSumExp(const std::vector<float>& v) {
  if (v.empty()) return -std::numeric_limits<float>::infinity();
  float m = v[0];
  for (float x : v)
    if (x > m) m = x;
  float sum = 0;
  // With the maximum subtracted, no finite input can overflow exp: {1000, 1000} gives 1000 + ln 2.
  for (float x : v) sum += std::exp(x - m);
  return m + std::log(sum);
}

}  // namespace quindle::diarization::VDSPOperations
