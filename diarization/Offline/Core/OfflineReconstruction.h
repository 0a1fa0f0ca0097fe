#pragma once
// Lays the analysed windows back onto one timeline of segmentation frames: the overlapping windows vote
// on how many speakers talk in each frame and which clusters they are, runs of frames become speaker
// turns, and the turns are cleaned up (close ones merged, short ones dropped, overlaps cut when the
// configuration asks for exclusive turns). Also averages each speaker's embedding for the result.
// Computes from its arguments alone; safe to use from several threads at once.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diarization/Core/TimedSpeakerSegment.h"
#include "diarization/Offline/Core/OfflineDiarizerConfig.h"
#include "diarization/Offline/Core/SegmentationOutput.h"
#include "models/AppLogger.h"

namespace quindle::diarization {

class OfflineReconstruction {
 public:
  /// Embeds the audio from start to end seconds; nothing on any failure.
  using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

  explicit OfflineReconstruction(OfflineDiarizerConfig config) : config(std::move(config)) {}

  /// Speaker turns sorted by start. hardClusters[c][j] is the cluster of local speaker j of chunk c (any
  /// value outside 0…K−1, or a missing row or entry, is no cluster); centroids[k] is cluster k's mean
  /// embedding. Never throws: degenerate input gives no turns.
  [[nodiscard]] std::vector<TimedSpeakerSegment> buildSegments(
      const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
      const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder = {}) const;

  /// Each speaker's mean embedding over its turns.
  [[nodiscard]] std::map<std::string, std::vector<float>> buildSpeakerDatabase(
      const std::vector<TimedSpeakerSegment>& segments) const;

  OfflineDiarizerConfig config;
  models::AppLogger logger{"OfflineReconstruction"};

 private:
  void applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                            const std::vector<std::int64_t>& speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const;
  [[nodiscard]] std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                               double gapThreshold) const;
  [[nodiscard]] std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
  [[nodiscard]] std::vector<TimedSpeakerSegment> excludeOverlaps(
      const std::vector<TimedSpeakerSegment>& segments) const;
};

}  // namespace quindle::diarization
