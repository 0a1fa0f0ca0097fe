/*
 * Finds runs of one-speaker frames without any activation, and matches an embedding to its closest
 * centroid by cosine. The two functions share no state; the caller supplies the embedding.
 */
#include "diarization/Offline/Utils/ZeroVoteReembedder.h"

#include <algorithm>
#include <cmath>

namespace quindle::diarization::ZeroVoteReembedder {

std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                                                              const std::vector<std::vector<double>>& activationSums,
                                                              double frameDuration, double minDurationSeconds) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  if (!(frameDuration > 0)) return runs;
  const auto n = static_cast<std::int64_t>(std::min(speakerCountPerFrame.size(), activationSums.size()));
  const auto keep = [&](std::int64_t a, std::int64_t b) {
    // The negated test keeps a run of exactly the minimum length: with 0.5 s frames and a minimum
    // of 1 s, two frames stay and one is dropped.
    if (!(frameDuration * static_cast<double>(b - a) < minDurationSeconds)) runs.emplace_back(a, b);
  };
  std::int64_t start = -1;
  for (std::int64_t t = 0; t < n; ++t) {
    const auto& sums = activationSums[static_cast<std::size_t>(t)];
    // A frame with an empty list of sums also passes, since all_of is true for an empty range.
    const bool zeroVote = speakerCountPerFrame[static_cast<std::size_t>(t)] == 1 &&
                          std::all_of(sums.begin(), sums.end(), [](double v) { return v == 0; });
    if (zeroVote && start < 0) start = t;
    if (!zeroVote && start >= 0) {
      keep(start, t);
      start = -1;
    }
  }
  // A run that lasts to the final frame has no later frame to close it.
  if (start >= 0) keep(start, n);
  return runs;
}

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
  if (embedding.empty() || centroids.empty()) return std::nullopt;
  if (!std::all_of(embedding.begin(), embedding.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
  Assignment out;
  double best = 0;
  double ee = 0;
  for (double v : embedding) ee += v * v;
  for (std::size_t k = 0; k < centroids.size(); ++k) {
    const auto& c = centroids[k];
    if (c.size() != embedding.size()) return std::nullopt;
    double ec = 0;
    double cc = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
      ec += embedding[i] * c[i];
      cc += c[i] * c[i];
    }
    // An all-zero embedding or centroid makes this 0/0, and the resulting NaN voids the whole call
    // instead of skipping one centroid.
    const double cosine = ec / std::sqrt(ee * cc);
    if (!std::isfinite(cosine)) return std::nullopt;
    out.cosines.push_back(cosine);
    // The first centroid is taken unconditionally because best starts at 0, which would beat
    // cosines that are all negative.
    if (k == 0 || cosine > best) {
      best = cosine;
      out.cluster = static_cast<std::int64_t>(k);
    }
  }
  return out;
}

}  // namespace quindle::diarization::ZeroVoteReembedder
