#pragma once
// The diarizer's first, coarse speaker labels: agglomerative clustering of the speaker embeddings
// with centroid linkage on L2-normalised rows, cut at a distance threshold. Labels are numbered by
// first appearance (row 0 is always 0). Never throws: a failure of the linkage (or rows of unequal
// length) is logged as an error and gives every row its own cluster.
// A value owned by one caller; a fresh instance per run.
#include <cstdint>
#include <vector>

#include "diarization/Core/Signposter.h"
#include "models/AppLogger.h"

namespace quindle::diarization {

class AHCClustering {
 public:
  AHCClustering() : logger("OfflineAHC") {}

  [[nodiscard]] std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                  double threshold) const;

  // The cut: every merged node at or below the threshold becomes one cluster of all its leaves,
  // walked from the root (right child first); the labels are in walk order. Only the node's own
  // height decides, so a node under the threshold keeps a child merge above it. A malformed tree
  // (ids out of range) still labels every row.
  [[nodiscard]] static std::vector<std::int64_t> assignmentsFromDendrogram(const std::vector<double>& dendrogram,
                                                                           std::size_t count, double distanceThreshold);

  models::AppLogger logger;
  Signposter signposter;

 private:
  [[nodiscard]] static std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows,
                                                             std::size_t dimension);
  [[nodiscard]] double clampDistanceThreshold(double threshold) const;
  [[nodiscard]] static std::vector<std::int64_t> remapClusterIds(const std::vector<std::int64_t>& labels);
};

}  // namespace quindle::diarization
