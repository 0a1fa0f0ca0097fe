#pragma once
// The speaker model that VBx refinement and the speaker-count constraints produce: per-frame
// responsibilities, mixture weights, the hard labels and, after a re-clustering, its centroids.
#include <cstdint>
#include <optional>
#include <vector>

namespace quindle::diarization {

struct VBxOutput {
  // A speaker whose weight in pi is at or below this is inactive.
  static constexpr double activeClusterEpsilon = 1e-7;

  std::vector<std::vector<double>> gamma;  // [frame][speaker]; rows sum to 1
  std::vector<double> pi;
  std::vector<std::vector<std::int64_t>> hardClusters;  // one list holding one label per frame
  std::vector<std::vector<double>> centroids;           // empty unless the constraints filled it
  std::int64_t numClusters = 0;
  std::vector<double> elbos;
  bool wasAdjusted = false;
  std::optional<std::int64_t> originalClusterCount;

  // Speakers whose weight is above activeClusterEpsilon (NaN never counts); numClusters when pi
  // is empty.
  [[nodiscard]] std::int64_t activeClusterCount() const;
  // Distinct speakers that win at least one row of gamma (lowest index on ties, NaN never wins);
  // activeClusterCount() when no row has an entry.
  [[nodiscard]] std::int64_t assignedClusterCount() const;
};

}  // namespace quindle::diarization
