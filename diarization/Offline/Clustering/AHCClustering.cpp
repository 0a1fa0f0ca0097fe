/*
 * Turns embedding rows into cluster labels. Rows are scaled to unit length, linked into a
 * dendrogram by the C entry point, cut at a clamped threshold and renumbered. The dendrogram is a
 * flat list of four doubles per merge that the linkage fills and the cut reads: ids below n are
 * rows, and n + i is the cluster made by merge i. Scaling has to come before the linkage, because
 * the accepted threshold range assumes distances between unit vectors.
 */
#include "diarization/Offline/Clustering/AHCClustering.h"

#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>

#include "diarization/Offline/Clustering/CentroidLinkage.h"
#include "platform/foundation/text/NumberText.h"

namespace quindle::diarization {
namespace {

// The fallback labelling 0 … n-1. It is already numbered by first appearance, so callers return it
// without remapClusterIds.
std::vector<std::int64_t> singletons(std::size_t n) {
  std::vector<std::int64_t> labels(n);
  std::iota(labels.begin(), labels.end(), std::int64_t{0});
  return labels;
}

// A node id read from the dendrogram, or -1 when it is not a node below `parent`: the tree is then
// malformed, and refusing ids at or above the parent keeps the walk from ever looping.
std::int64_t childId(double value, std::int64_t parent) {
  // The negated test also refuses NaN, for which both comparisons are false; converting NaN to an
  // integer would be undefined.
  if (!(value >= 0 && value < static_cast<double>(parent))) return -1;
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
  const std::size_t n = embeddingFeatures.size();
  if (n == 0) return {};
  const std::size_t dim = embeddingFeatures[0].size();
  // normalizeFeatures reads `dim` values from each row without a bounds check, so unequal rows
  // must be caught here.
  for (std::size_t r = 1; r < n; ++r) {
    if (embeddingFeatures[r].size() != dim) {
      logger.error("AHC rows differ in length: row " + std::to_string(r) + " has " +
                   std::to_string(embeddingFeatures[r].size()) + " values, row 0 has " + std::to_string(dim));
      return singletons(n);
    }
  }
  // Rows without values cannot be told apart and share one cluster. The linkage would answer dim =
  // 0 with an error status, which would give singletons instead.
  if (dim == 0) return std::vector<std::int64_t>(n, 0);
  if (n == 1) return {0};

  auto interval = signposter.beginInterval("Agglomerative Hierarchical Clustering");
  const std::vector<double> features = normalizeFeatures(embeddingFeatures, dim);
  std::vector<double> dendrogram(4 * (n - 1), 0.0);
  const std::uint32_t status =
      fastcluster_compute_centroid_linkage(features.data(), n, dim, dendrogram.data(), dendrogram.size());
  if (status != FASTCLUSTER_OK) {
    logger.error("fastcluster failed with status " + std::to_string(status));
    interval.end();
    return singletons(n);
  }
  // The cut numbers clusters in walk order, so its labels need the remap before row 0 is sure to
  // be 0.
  auto labels = remapClusterIds(assignmentsFromDendrogram(dendrogram, n, clampDistanceThreshold(threshold)));
  interval.end();
  return labels;
}

// Divides each row by its Euclidean length and packs the rows into one row-major block, the layout
// the linkage expects. The row (3, 4) has s = 25 and scale 0.2, which gives (0.6, 0.8).
std::vector<double> AHCClustering::normalizeFeatures(const std::vector<std::vector<double>>& rows,
                                                     std::size_t dimension) {
  std::vector<double> out(rows.size() * dimension);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double* x = rows[r].data();
    double s = 0;
    for (std::size_t d = 0; d < dimension; ++d) s += x[d] * x[d];
    // A zero row (or one whose norm is NaN) is scaled by 0 and stays zeros.
    const double scale = s > 0 ? 1.0 / std::sqrt(s) : 0.0;
    double* y = out.data() + r * dimension;
    for (std::size_t d = 0; d < dimension; ++d) y[d] = x[d] * scale;
  }
  return out;
}

// Unit vectors are at most 2 apart, hence the range: 2.5 becomes 2 and -0.3 becomes 0. At 0 the
// cut still joins rows merged at height 0, since it compares with >=.
double AHCClustering::clampDistanceThreshold(double threshold) const {
  if (std::isnan(threshold)) {
    logger.warning("Clustering threshold is NaN; disabling AHC merging");
    return 0;
  }
  if (threshold < 0 || threshold > 2) {
    logger.warning("Clustering threshold " + platform::text::describeNumber(threshold) + " outside [0, 2]; clamping");
    return std::fmax(0.0, std::fmin(threshold, 2.0));
  }
  return threshold;
}

// With three rows, merges (1, 2) at 0.2 and (0, 3) at 0.9 and a threshold of 0.5, the root 4 is
// too high and is split. Node 3 is popped first and gives rows 1 and 2 the label 0, then row 0
// gets 1: the result is {1, 0, 0}.
std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& dendrogram,
                                                                   std::size_t count, double distanceThreshold) {
  if (count < 1) return {};
  if (count == 1) return {0};
  const auto n = static_cast<std::int64_t>(count);
  const std::size_t nodes = 2 * count - 1;
  // A merge absent from a short dendrogram keeps children of -1 and height 0, so the walk finds no
  // leaves beneath it.
  std::vector<std::int64_t> left(nodes, -1), right(nodes, -1);
  std::vector<double> height(nodes, 0.0);
  for (std::size_t i = 0; i + 1 < count && 4 * i + 3 < dendrogram.size(); ++i) {
    const auto node = static_cast<std::int64_t>(count + i);
    left[count + i] = childId(dendrogram[4 * i], node);
    right[count + i] = childId(dendrogram[4 * i + 1], node);
    height[count + i] = dendrogram[4 * i + 2];
  }

  std::vector<std::int64_t> labels(count, -1);
  std::int64_t next = 0;
  // The last merge, id 2n - 2, is the root. An explicit stack is used because a chain-shaped tree
  // can be n - 1 merges deep.
  std::vector<std::int64_t> stack{2 * n - 2};
  std::vector<std::int64_t> subtree;
  while (!stack.empty()) {
    const std::int64_t node = stack.back();
    stack.pop_back();
    if (node < 0) continue;
    if (node < n) {
      if (labels[static_cast<std::size_t>(node)] == -1) labels[static_cast<std::size_t>(node)] = next++;
      continue;
    }
    const auto at = static_cast<std::size_t>(node);
    if (distanceThreshold >= height[at]) {
      // Its own height decides: merges beneath it above the threshold do not split it.
      subtree.assign(1, node);
      while (!subtree.empty()) {
        const std::int64_t k = subtree.back();
        subtree.pop_back();
        if (k < 0) continue;
        if (k < n) {
          labels[static_cast<std::size_t>(k)] = next;
        } else {
          subtree.push_back(left[static_cast<std::size_t>(k)]);
          subtree.push_back(right[static_cast<std::size_t>(k)]);
        }
      }
      ++next;
    } else {
      if (left[at] >= 0) stack.push_back(left[at]);
      if (right[at] >= 0) stack.push_back(right[at]);
    }
  }
  // Rows the walk never reached, as when a refused id cut off their branch, become clusters of
  // their own.
  for (auto& label : labels) {
    if (label == -1) label = next++;
  }
  return labels;
}

std::vector<std::int64_t> AHCClustering::remapClusterIds(const std::vector<std::int64_t>& labels) {
  std::unordered_map<std::int64_t, std::int64_t> ids;
  std::vector<std::int64_t> out;
  out.reserve(labels.size());
  for (const std::int64_t label : labels) {
    // The size is read before the insertion, so new labels get 0, 1, 2 and so on, while a known
    // label keeps its id: {1, 0, 0} becomes {0, 1, 1}.
    const auto [it, inserted] = ids.try_emplace(label, static_cast<std::int64_t>(ids.size()));
    out.push_back(it->second);
  }
  return out;
}

}  // namespace quindle::diarization
