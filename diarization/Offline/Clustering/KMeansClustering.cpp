#include "diarization/Offline/Clustering/KMeansClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "diarization/Core/Signposter.h"
#include "models/AppLogger.h"

namespace quindle::diarization {
namespace {

__extension__ typedef unsigned __int128 Product;

constexpr double kLargest = std::numeric_limits<double>::max();

const models::AppLogger& logger() {
  static const models::AppLogger instance("KMeansClustering");
  return instance;
}

const Signposter& signposter() {
  static const Signposter instance;
  return instance;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return kLargest;
  double s = 0;
  for (std::size_t d = 0; d < a.size(); ++d) {
    const double e = a[d] - b[d];
    s += e * e;
  }
  return s;
}

// The rows cut to the length of the shortest one.
std::vector<std::vector<double>> commonPrefix(const std::vector<std::vector<double>>& rows, std::size_t dimension) {
  std::vector<std::vector<double>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(dimension));
  return out;
}

}  // namespace

std::uint64_t KMeansClustering::SeededRNG::below(std::uint64_t bound) {
  Product product = static_cast<Product>(next()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  if (low < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;  // (2^64 - bound) mod bound
    while (low < threshold) {
      product = static_cast<Product>(next()) * bound;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

std::vector<std::size_t> KMeansClustering::shuffledIndices(std::size_t n, SeededRNG& rng) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto j = static_cast<std::size_t>(rng.below(n - i));
    std::swap(order[i], order[i + j]);
  }
  return order;
}

std::vector<std::vector<double>> KMeansClustering::normalizeEmbeddings(
    const std::vector<std::vector<double>>& embeddings) {
  std::vector<std::vector<double>> out = embeddings;
  for (auto& row : out) {
    double s = 0;
    for (const double v : row) s += v * v;
    const double norm = std::sqrt(s);
    if (norm > 1e-10) {
      const double scale = 1.0 / norm;
      for (double& v : row) v *= scale;
    }
  }
  return out;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                std::int64_t numClusters, std::int64_t maxIterations,
                                                                std::optional<std::uint64_t> seed) {
  auto interval = signposter().beginInterval("KMeans Clustering");
  struct EndOnExit {
    Signposter::Interval& interval;
    ~EndOnExit() { interval.end(); }
  } endOnExit{interval};

  const std::size_t n = embeddings.size();
  if (n == 0) return {};
  std::size_t dim = embeddings[0].size();
  for (const auto& row : embeddings) dim = std::min(dim, row.size());
  const auto count = static_cast<std::int64_t>(n);
  if (dim == 0 || std::min(count, numClusters) <= 0) return {std::vector<std::int64_t>(n, 0), {}};
  if (numClusters >= count) {
    Result all{std::vector<std::int64_t>(n), embeddings};
    for (std::size_t i = 0; i < n; ++i) all.clusters[i] = static_cast<std::int64_t>(i);
    return all;
  }

  SeededRNG rng(seed.value_or(0));
  const auto rows = normalizeEmbeddings(commonPrefix(embeddings, dim));
  auto centroids = initializeCentroids(rows, numClusters, rng);
  std::vector<std::int64_t> labels(n, 0);
  for (std::int64_t i = 0; i < maxIterations; ++i) {
    auto assigned = assignToCentroids(rows, centroids);
    if (assigned == labels) return {std::move(assigned), std::move(centroids)};
    centroids = updateCentroids(rows, assigned, numClusters, dim, rng);
    if (i >= 81) logger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
    if (i + 1 == maxIterations) return {std::move(assigned), std::move(centroids)};
    labels = std::move(assigned);
  }
  return {std::move(labels), std::move(centroids)};
}

std::vector<std::vector<double>> KMeansClustering::initializeCentroids(const std::vector<std::vector<double>>& rows,
                                                                       std::int64_t k, SeededRNG& rng) {
  const auto order = shuffledIndices(rows.size(), rng);
  std::vector<std::vector<double>> centroids;
  const auto take = std::min(static_cast<std::size_t>(k), rows.size());
  centroids.reserve(take);
  for (std::size_t c = 0; c < take; ++c) centroids.push_back(rows[order[c]]);
  return centroids;
}

std::vector<std::int64_t> KMeansClustering::assignToCentroids(const std::vector<std::vector<double>>& rows,
                                                              const std::vector<std::vector<double>>& centroids) {
  std::vector<std::int64_t> out(rows.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double best = kLargest;
    std::size_t at = 0;
    for (std::size_t c = 0; c < centroids.size(); ++c) {
      const double d = squaredDistance(rows[r], centroids[c]);
      if (d < best) {
        best = d;
        at = c;
      }
    }
    out[r] = static_cast<std::int64_t>(at);
  }
  return out;
}

std::vector<std::vector<double>> KMeansClustering::updateCentroids(const std::vector<std::vector<double>>& rows,
                                                                   const std::vector<std::int64_t>& assignments,
                                                                   std::int64_t k, std::size_t dimension,
                                                                   SeededRNG& rng) {
  const auto clusters = static_cast<std::size_t>(k);
  std::vector<std::vector<double>> sums(clusters, std::vector<double>(dimension, 0.0));
  std::vector<std::size_t> counts(clusters, 0);
  for (std::size_t r = 0; r < rows.size() && r < assignments.size(); ++r) {
    const std::int64_t label = assignments[r];
    if (label < 0 || label >= k) continue;
    auto& sum = sums[static_cast<std::size_t>(label)];
    const std::size_t length = std::min(dimension, rows[r].size());
    for (std::size_t d = 0; d < length; ++d) sum[d] += rows[r][d];
    ++counts[static_cast<std::size_t>(label)];
  }
  for (std::size_t c = 0; c < clusters; ++c) {
    if (counts[c] > 0) {
      const double scale = 1.0 / static_cast<double>(counts[c]);
      for (double& v : sums[c]) v *= scale;
    } else if (!rows.empty()) {
      sums[c] = rows[static_cast<std::size_t>(rng.below(rows.size()))];
    }
  }
  return sums;
}

}  // namespace quindle::diarization
