#pragma once
// Two small vector routines of the diarizer.
#include <vector>

namespace quindle::diarization::VDSPOperations {

/// v / max(‖v‖, 1e-12); an empty vector comes back unchanged.
[[nodiscard]] std::vector<float> l2Normalize(const std::vector<float>& v);
/// m + ln Σ exp(v − m) with m the largest value, in 32-bit floats; −∞ for an empty vector.
[[nodiscard]] float logSumExp(const std::vector<float>& v);

}  // namespace quindle::diarization::VDSPOperations
