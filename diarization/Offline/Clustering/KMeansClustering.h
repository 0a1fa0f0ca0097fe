#pragma once
// Seeded k-means on L2-normalised rows, used to re-cluster when the speaker count must change.
// The generator is fully determined by the seed, so equal seeds and inputs give equal results.
// Stateless apart from the generator each call owns; safe from any thread.
#include <cstdint>
#include <optional>
#include <vector>

namespace quindle::diarization {

class KMeansClustering {
 public:
  // The generator of Knuth's MMIX constants: each draw sets state = state × 6364136223846793005 +
  // 1442695040888963407 (mod 2^64) and returns the new state.
  class SeededRNG {
   public:
    explicit SeededRNG(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
      state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
      return state_;
    }
    // Uniform in 0 … bound - 1 by the multiply-and-reject method (bound > 0).
    std::uint64_t below(std::uint64_t bound);

   private:
    std::uint64_t state_;
  };

  struct Result {
    std::vector<std::int64_t> clusters;
    std::vector<std::vector<double>> centroids;
  };

  // Rows of unequal length are read up to the shortest one. k ≥ n gives every row its own cluster
  // with the rows themselves as centroids.
  [[nodiscard]] static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                   std::int64_t numClusters, std::int64_t maxIterations,
                                                   std::optional<std::uint64_t> seed);

  // Rows with a norm above 1e-10 scaled to unit length; the others unchanged.
  [[nodiscard]] static std::vector<std::vector<double>> normalizeEmbeddings(
      const std::vector<std::vector<double>>& embeddings);

  // The indices 0 … n - 1 in the order of a forward Fisher–Yates shuffle with the generator.
  [[nodiscard]] static std::vector<std::size_t> shuffledIndices(std::size_t n, SeededRNG& rng);

 private:
  // Rows and centroids are kept flat, row-major, `dimension` values each.
  struct Matrix {
    std::size_t rows = 0;
    std::size_t dimension = 0;
    std::vector<double> values;
    [[nodiscard]] const double* row(std::size_t r) const { return values.data() + r * dimension; }
    double* row(std::size_t r) { return values.data() + r * dimension; }
  };

  static Matrix initializeCentroids(const Matrix& rows, std::int64_t k, SeededRNG& rng);
  static std::vector<std::int64_t> assignToCentroids(const Matrix& rows, const Matrix& centroids);
  static Matrix updateCentroids(const Matrix& rows, const std::vector<std::int64_t>& assignments, std::int64_t k,
                                std::size_t dimension, SeededRNG& rng);
};

}  // namespace quindle::diarization
