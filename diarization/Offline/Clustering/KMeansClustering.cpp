/*
 * Runs seeded Lloyd iterations on unit-length copies of the input rows. clusterWithCentroids
 * settles the degenerate cases first, then takes its starting centroids from a shuffle and
 * alternates assignToCentroids with updateCentroids until the labels repeat or the iteration limit
 * is reached. One generator passes through the shuffle and the refilling of empty clusters, so the
 * order of its draws is part of the result: an added, dropped or moved draw changes the clusters
 * for the same seed.
 */
#include "diarization/Offline/Clustering/KMeansClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "diarization/Core/Signposter.h"
#include "models/AppLogger.h"

namespace quindle::diarization {
namespace {

// The full 128-bit product is needed because below() uses both halves; __extension__ keeps
// pedantic builds from warning about the non-standard type.
__extension__ typedef unsigned __int128 Product;

constexpr double kLargest = std::numeric_limits<double>::max();

const models::AppLogger& kmeansLogger() {
  static const models::AppLogger instance("KMeansClustering");
  return instance;
}

const Signposter& signposter() {
  static const Signposter instance;
  return instance;
}

// Four running sums in a fixed order, so the compiler can vectorise without reassociating.
double squaredDistance(const double* x, const double* y, std::size_t dim) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t d = 0;
  for (; d + 4 <= dim; d += 4) {
    const double e0 = x[d] - y[d], e1 = x[d + 1] - y[d + 1], e2 = x[d + 2] - y[d + 2], e3 = x[d + 3] - y[d + 3];
    s0 += e0 * e0;
    s1 += e1 * e1;
    s2 += e2 * e2;
    s3 += e3 * e3;
  }
  // Leftover dimensions all go into s0. With dim = 6, dimensions 0 to 3 fill the four sums and 4
  // and 5 are added to s0.
  for (; d < dim; ++d) {
    const double e = x[d] - y[d];
    s0 += e * e;
  }
  return (s0 + s1) + (s2 + s3);
}

// Near-zero rows are left alone because dividing by their norm would blow up noise. A NaN norm
// also fails the comparison, so such a row keeps its values.
void normalizeInPlace(double* row, std::size_t dim) {
  double s = 0;
  for (std::size_t d = 0; d < dim; ++d) s += row[d] * row[d];
  const double norm = std::sqrt(s);
  if (norm > 1e-10) {
    const double scale = 1.0 / norm;
    for (std::size_t d = 0; d < dim; ++d) row[d] *= scale;
  }
}

}  // namespace

// Takes the high 64 bits of draw × bound as the result, which maps the 64-bit range onto 0 … bound
// - 1 without a modulo of the draw. The low 64 bits show whether the draw falls in the uneven
// remainder and must be repeated.
std::uint64_t KMeansClustering::SeededRNG::below(std::uint64_t bound) {
  Product product = static_cast<Product>(next()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  // The threshold is smaller than bound, so a low half of at least bound can never be rejected and
  // the costly remainder is skipped.
  if (low < bound) {
    // For bound = 6 this gives 4, so draws whose low half is 0 to 3 are repeated and the six
    // results stay equally likely.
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
  // Writing the condition as i + 1 < n avoids an unsigned underflow when n is 0. It also keeps the
  // bound n - i at 2 or more: n = 3 draws below(3), then below(2).
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto j = static_cast<std::size_t>(rng.below(n - i));
    std::swap(order[i], order[i + j]);
  }
  return order;
}

std::vector<std::vector<double>> KMeansClustering::normalizeEmbeddings(
    const std::vector<std::vector<double>>& embeddings) {
  std::vector<std::vector<double>> out = embeddings;
  for (auto& row : out) normalizeInPlace(row.data(), row.size());
  return out;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                std::int64_t numClusters, std::int64_t maxIterations,
                                                                std::optional<std::uint64_t> seed) {
  auto interval = signposter().beginInterval("KMeans Clustering");
  // Ends the interval on each return path and when an exception unwinds. It is declared after the
  // interval, so it is destroyed first and its reference is still valid.
  struct EndOnExit {
    Signposter::Interval& interval;
    ~EndOnExit() { interval.end(); }
  } endOnExit{interval};

  const std::size_t n = embeddings.size();
  if (n == 0) return {};
  std::size_t dim = embeddings[0].size();
  for (const auto& row : embeddings) dim = std::min(dim, row.size());
  const auto count = static_cast<std::int64_t>(n);
  // With no usable dimension or no positive cluster count, each row gets label 0 and there are no
  // centroids, so callers cannot assume that a label indexes a centroid.
  if (dim == 0 || std::min(count, numClusters) <= 0) return {std::vector<std::int64_t>(n, 0), {}};
  // These centroids are the input rows at full length and unnormalised, unlike those of the
  // iterated path, and no random number is drawn.
  if (numClusters >= count) {
    Result all{std::vector<std::int64_t>(n), embeddings};
    for (std::size_t i = 0; i < n; ++i) all.clusters[i] = static_cast<std::int64_t>(i);
    return all;
  }

  // A missing seed behaves exactly like seed 0, so unseeded calls are repeatable too.
  SeededRNG rng(seed.value_or(0));
  // The rows cut to their common prefix and normalised, in one flat copy.
  Matrix rows{n, dim, std::vector<double>(n * dim)};
  for (std::size_t r = 0; r < n; ++r) {
    std::copy_n(embeddings[r].begin(), dim, rows.row(r));
    normalizeInPlace(rows.row(r), dim);
  }
  Matrix centroids = initializeCentroids(rows, numClusters, rng);
  // Captures the centroids by reference, so it copies out whatever they hold at the moment of the
  // return, not the starting ones.
  auto result = [&centroids](std::vector<std::int64_t> labels) {
    Result out{std::move(labels), {}};
    out.centroids.reserve(centroids.rows);
    for (std::size_t c = 0; c < centroids.rows; ++c) {
      out.centroids.emplace_back(centroids.row(c), centroids.row(c) + centroids.dimension);
    }
    return out;
  };
  // The zeros act as the previous labels of the first round. If that round assigns each row to
  // cluster 0, the loop stops at once with the starting centroids.
  std::vector<std::int64_t> labels(n, 0);
  for (std::int64_t i = 0; i < maxIterations; ++i) {
    auto assigned = assignToCentroids(rows, centroids);
    // Unchanged labels would give the same means again, so this is the convergence test.
    if (assigned == labels) return result(std::move(assigned));
    centroids = updateCentroids(rows, assigned, numClusters, dim, rng);
    if (i >= 81) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
    // At the limit the centroids have just been recomputed from these labels, so both are returned
    // together without another assignment.
    if (i + 1 == maxIterations) return result(std::move(assigned));
    labels = std::move(assigned);
  }
  // Reached only when maxIterations is zero or negative; the result is then all zeros with the
  // starting centroids.
  return result(std::move(labels));
}

// Takes the first k entries of a full shuffle, so no row is picked twice, although equal rows can
// still give equal centroids. The shuffle covers all rows whatever k is, so the generator leaves
// here in the same state for each k.
KMeansClustering::Matrix KMeansClustering::initializeCentroids(const Matrix& rows, std::int64_t k, SeededRNG& rng) {
  const auto order = shuffledIndices(rows.rows, rng);
  const auto take = std::min(static_cast<std::size_t>(k), rows.rows);
  Matrix centroids{take, rows.dimension, std::vector<double>(take * rows.dimension)};
  for (std::size_t c = 0; c < take; ++c) std::copy_n(rows.row(order[c]), rows.dimension, centroids.row(c));
  return centroids;
}

std::vector<std::int64_t> KMeansClustering::assignToCentroids(const Matrix& rows, const Matrix& centroids) {
  std::vector<std::int64_t> out(rows.rows, 0);
  for (std::size_t r = 0; r < rows.rows; ++r) {
    // The strict comparison below gives ties to the lowest index. A row whose distances are all
    // NaN or kLargest beats nothing and stays in cluster 0.
    double best = kLargest;
    std::size_t at = 0;
    for (std::size_t c = 0; c < centroids.rows; ++c) {
      // Rows and centroids of other lengths are as far apart as can be.
      const double d = centroids.dimension == rows.dimension
                           ? squaredDistance(rows.row(r), centroids.row(c), rows.dimension)
                           : kLargest;
      if (d < best) {
        best = d;
        at = c;
      }
    }
    out[r] = static_cast<std::int64_t>(at);
  }
  return out;
}

// Sums the rows of each cluster and divides by their number; the means are not scaled back to unit
// length. Clusters that lost all their rows are refilled in index order, which fixes the order of
// the draws. With labels 0, 0, 2 and k = 3, cluster 0 is the mean of two rows, cluster 2 is the
// third row and cluster 1 is refilled.
KMeansClustering::Matrix KMeansClustering::updateCentroids(const Matrix& rows,
                                                           const std::vector<std::int64_t>& assignments, std::int64_t k,
                                                           std::size_t dimension, SeededRNG& rng) {
  const auto clusters = static_cast<std::size_t>(k);
  Matrix sums{clusters, dimension, std::vector<double>(clusters * dimension, 0.0)};
  std::vector<std::size_t> counts(clusters, 0);
  const std::size_t length = std::min(dimension, rows.dimension);
  for (std::size_t r = 0; r < rows.rows && r < assignments.size(); ++r) {
    const std::int64_t label = assignments[r];
    if (label < 0 || label >= k) continue;
    double* sum = sums.row(static_cast<std::size_t>(label));
    const double* x = rows.row(r);
    for (std::size_t d = 0; d < length; ++d) sum[d] += x[d];
    ++counts[static_cast<std::size_t>(label)];
  }
  for (std::size_t c = 0; c < clusters; ++c) {
    double* sum = sums.row(c);
    if (counts[c] > 0) {
      const double scale = 1.0 / static_cast<double>(counts[c]);
      for (std::size_t d = 0; d < dimension; ++d) sum[d] *= scale;
    } else if (rows.rows > 0) {
      // An empty cluster takes a random row, as dividing by its zero count would give NaN. The row
      // may also be the one another cluster was refilled with.
      std::copy_n(rows.row(static_cast<std::size_t>(rng.below(rows.rows))), length, sum);
    }
  }
  return sums;
}

}  // namespace quindle::diarization
