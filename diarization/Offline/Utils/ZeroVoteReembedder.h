#pragma once
// The repair of stretches that the windows call one-speaker while none of their local speakers was
// given a cluster: find such stretches, and pick for one stretch's fresh embedding the nearest centroid.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quindle::diarization::ZeroVoteReembedder {

struct Assignment {
  std::int64_t cluster = 0;
  std::vector<double> cosines;  // to every centroid, in centroid order
};

/// Half-open frame ranges [a, b) of consecutive frames whose speaker count is exactly 1 and whose
/// activation sums are all 0, over the frames both lists have; ranges shorter than minDurationSeconds
/// are left out. Nothing when frameDuration is not positive.
[[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(
    const std::vector<std::int64_t>& speakerCountPerFrame, const std::vector<std::vector<double>>& activationSums,
    double frameDuration, double minDurationSeconds);

/// The centroid nearest by cosine (the first of equals). Nothing for an empty or non-finite embedding, no
/// centroids, a centroid of another length, or a cosine that is not finite.
[[nodiscard]] std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                                   const std::vector<std::vector<double>>& centroids);

}  // namespace quindle::diarization::ZeroVoteReembedder
