/*
 * Rebuilds one timeline from overlapping windows by summing their weights on a shared frame grid,
 * then reads speaker turns off that grid. buildSegments drives everything: it fills per-frame sums
 * and counts, settles how many speakers each frame has, gives the frame that many top-ranked
 * clusters, and joins consecutive frames into turns. A span embedder, when given and enabled, can
 * overrule the chosen clusters before turns are built. The turns then pass through merging, length
 * filtering and, if configured, overlap removal, in that order, because each step relies on the
 * previous one's sorted output. The working arrays belong to the call; the object contributes its
 * configuration and logger.
 */
#include "diarization/Offline/Core/OfflineReconstruction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "diarization/Offline/Utils/ZeroVoteReembedder.h"
#include "platform/foundation/text/FixedNumber.h"

namespace quindle::diarization {

namespace {

using platform::text::fixedNumber;

// The frame grid of one call is at most this many cells per matrix (about 512 MB for the two of them):
// hours of audio fit many times over, and offsets that claim years of audio cannot exhaust memory.
constexpr std::int64_t kMaxGridCells = std::int64_t{1} << 25;

// A turn still being built. The score is summed per frame and divided by frameCount only when the
// turn is emitted; an entry starts with one frame, so that division never meets zero.
struct Accumulator {
  double start = 0;
  double end = 0;
  double scoreSum = 0;
  std::int64_t frameCount = 0;
};

// NaN is replaced before the clamp because std::clamp would pass it through unchanged.
float clampUnit(double v) { return static_cast<float>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0)); }

// A weight as the votes count it: what is not a finite number counts as no activity.
float weightOf(float w) { return std::isfinite(w) ? w : 0.0f; }

// Cluster indices count from 0 and labels from 1, so cluster 0 becomes "S1".
std::string speakerName(std::int64_t cluster) { return "S" + std::to_string(cluster + 1); }

// Stable, so turns with the same start keep the order they came in and the result is repeatable.
void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.startTimeSeconds() < b.startTimeSeconds(); });
}

}  // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
  const double fd = segmentation.frameDuration;
  // Written as !(fd > 0) so that NaN is refused along with zero and negative durations; fd is a
  // divisor below.
  if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(fd > 0) || !std::isfinite(fd)) return {};
  // At least one cluster exists even without centroids, so the grid never has zero columns.
  const auto K = static_cast<std::int64_t>(std::max<std::size_t>(1, centroids.size()));
  const auto chunkCount = static_cast<std::size_t>(
      std::min<std::int64_t>(segmentation.numChunks, static_cast<std::int64_t>(segmentation.chunkOffsets.size())));

  // The grid ends where the last window ends. Frames past the last one any window lands on get no
  // votes and change nothing, so the grid stops there: a declared frame count far beyond the rows
  // actually present costs no memory.
  double recordingEnd = 0;
  // Stays -1 when no window has usable rows, which makes the grid a single frame that receives no
  // votes.
  double lastLanded = -1;
  for (std::size_t c = 0; c < chunkCount; ++c) {
    const double s = segmentation.chunkOffsets[c];
    if (!std::isfinite(s)) continue;
    recordingEnd = std::max(recordingEnd, s + fd * static_cast<double>(segmentation.numFrames));
    if (c < segmentation.speakerWeights.size() && !segmentation.speakerWeights[c].empty()) {
      const auto rows = std::min<std::size_t>(segmentation.speakerWeights[c].size(),
                                              static_cast<std::size_t>(segmentation.numFrames));
      // With fd 0.5, an offset of 1.0 and 4 rows, the last row starts at 2.5 s and lands on frame
      // 5, so the grid needs 6 frames.
      lastLanded = std::max(lastLanded, std::round((s + fd * static_cast<double>(rows - 1)) / fd));
    }
  }
  const double specFrames = std::max(1.0, std::ceil(recordingEnd / fd));
  const double gridFrames = std::min(specFrames, std::max(1.0, lastLanded + 1));
  // Compared as doubles before the casts below, since a huge frame count could overflow the
  // integer conversion. The negated test also refuses NaN.
  if (!(gridFrames * static_cast<double>(K) <= static_cast<double>(kMaxGridCells))) {
    logger.error("Reconstruction grid of " + fixedNumber(gridFrames, 0) + " frames × " + std::to_string(K) +
                 " clusters is too large; no segments");
    return {};
  }
  const auto T = static_cast<std::int64_t>(gridFrames);
  const auto cells = static_cast<std::size_t>(T * K);
  // Row by row: the K clusters of a frame lie next to each other, which the row copies for
  // re-embedding depend on.
  const auto cell = [K](std::int64_t t, std::int64_t k) { return static_cast<std::size_t>(t * K + k); };

  std::vector<double> activationSums(cells, 0.0);
  std::vector<double> activationCounts(cells, 0.0);
  std::vector<double> speakerCountSums(static_cast<std::size_t>(T), 0.0);
  std::vector<double> votes(static_cast<std::size_t>(T), 0.0);
  std::vector<float> w(static_cast<std::size_t>(K));

  for (std::size_t c = 0; c < chunkCount && c < segmentation.speakerWeights.size(); ++c) {
    const auto& frames = segmentation.speakerWeights[c];
    const double s = segmentation.chunkOffsets[c];
    if (frames.empty() || !std::isfinite(s)) continue;
    static const std::vector<std::int64_t> kNoClusters;
    const auto& row = c < hardClusters.size() ? hardClusters[c] : kNoClusters;
    const auto usedFrames = std::min<std::size_t>(frames.size(), static_cast<std::size_t>(segmentation.numFrames));
    for (std::size_t u = 0; u < usedFrames; ++u) {
      // Each window frame votes in the nearest grid frame: offset 1.02, u = 3 and fd 0.1 give
      // 13.2, so frame 13. The clamp puts times before zero into frame 0 and keeps the index
      // inside the grid.
      const auto g = static_cast<std::int64_t>(
          std::clamp(std::round((s + fd * static_cast<double>(u)) / fd), 0.0, static_cast<double>(T - 1)));
      const auto& weights = frames[u];
      std::fill(w.begin(), w.end(), 0.0f);
      double rowSum = 0;
      for (std::size_t j = 0; j < weights.size(); ++j) {
        const float x = weightOf(weights[j]);
        // Counts every local speaker, also one without a cluster, so a frame's speaker count can
        // exceed the number of clusters that have activity there.
        rowSum += x;
        if (j < row.size() && row[j] >= 0 && row[j] < K) {
          float& slot = w[static_cast<std::size_t>(row[j])];
          // Local speakers sharing a cluster contribute their largest weight, not their sum, so
          // one window frame gives a cluster at most one vote.
          slot = std::max(slot, x);
        }
      }
      speakerCountSums[static_cast<std::size_t>(g)] += rowSum;
      votes[static_cast<std::size_t>(g)] += 1;
      for (std::int64_t k = 0; k < K; ++k) {
        // Only positive weights are counted, so the later average covers the votes that heard the
        // cluster: weights 1, 0 and 1 average to 1, not 0.67.
        if (w[static_cast<std::size_t>(k)] > 0) {
          activationSums[cell(g, k)] += w[static_cast<std::size_t>(k)];
          activationCounts[cell(g, k)] += 1;
        }
      }
    }
  }

  std::vector<double> averages(cells, 0.0);
  for (std::size_t i = 0; i < cells; ++i) {
    if (activationCounts[i] > 0) averages[i] = activationSums[i] / activationCounts[i];
  }

  // The count may exceed neither the local speakers of a window nor K; the second limit keeps
  // order.begin() + n within the ranking below.
  const std::int64_t ceiling = std::min<std::int64_t>(segmentation.numSpeakers, K);
  std::vector<std::int64_t> speakerCount(static_cast<std::size_t>(T), 0);
  std::map<std::int64_t, std::int64_t> histogram;
  for (std::int64_t t = 0; t < T; ++t) {
    const double v = votes[static_cast<std::size_t>(t)];
    if (!(v > 0)) continue;
    // Halves go to the even neighbour (the default rounding mode), as the votes' mean is defined.
    const double mean = std::nearbyint(speakerCountSums[static_cast<std::size_t>(t)] / v);
    // Row sums 2, 2 and 1 from three votes have mean 1.67 and give 2 speakers. The inner max keeps
    // the upper bound from falling below the lower one, which std::clamp requires.
    const double bounded =
        std::clamp(std::isfinite(mean) ? mean : 0.0, 0.0, static_cast<double>(std::max<std::int64_t>(0, ceiling)));
    speakerCount[static_cast<std::size_t>(t)] = static_cast<std::int64_t>(bounded);
    ++histogram[speakerCount[static_cast<std::size_t>(t)]];
  }
  if (!histogram.empty()) {
    std::string line = "Speaker-count histogram ";
    bool first = true;
    for (const auto& [count, frames] : histogram) {
      if (!first) line += ", ";
      first = false;
      line += std::to_string(count) + ":" + std::to_string(frames);
    }
    logger.debug(line);
  }

  std::vector<std::vector<std::int64_t>> frameClusters(static_cast<std::size_t>(T));
  std::vector<std::int64_t> order(static_cast<std::size_t>(K));
  for (std::int64_t t = 0; t < T; ++t) {
    const std::int64_t n = speakerCount[static_cast<std::size_t>(t)];
    if (n <= 0) continue;
    std::iota(order.begin(), order.end(), std::int64_t{0});
    // Ranks by summed activity, so support from more windows counts. Ties go to the lower index,
    // and clusters without activity fill remaining places: sums 0, 2, 0 with n = 2 select clusters
    // 1 and 0.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
      return activationSums[cell(t, a)] > activationSums[cell(t, b)];
    });
    frameClusters[static_cast<std::size_t>(t)].assign(order.begin(), order.begin() + n);
  }

  // Has to run before turns are built, because it rewrites frameClusters. Without centroids there
  // is nothing to compare an embedding with.
  if (config.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty()) {
    std::vector<std::vector<double>> sumRows(static_cast<std::size_t>(T));
    for (std::int64_t t = 0; t < T; ++t) {
      sumRows[static_cast<std::size_t>(t)].assign(activationSums.begin() + static_cast<std::ptrdiff_t>(cell(t, 0)),
                                                  activationSums.begin() + static_cast<std::ptrdiff_t>(cell(t, 0) + K));
    }
    applyZeroVoteReembed(frameClusters, speakerCount, sumRows, fd, centroids, spanEmbedder);
  }

  // Without centroids, cluster 0 can still have turns; they carry an empty embedding.
  const auto embeddingOf = [&](std::int64_t k) {
    if (k < static_cast<std::int64_t>(centroids.size())) {
      const auto& c = centroids[static_cast<std::size_t>(k)];
      return std::vector<float>(c.begin(), c.end());
    }
    return std::vector<float>(centroids.empty() ? 0 : centroids.front().size(), 0.0f);
  };
  std::vector<TimedSpeakerSegment> segments;
  const auto emit = [&](std::int64_t k, const Accumulator& a, double end) {
    if (a.start < end) {
      segments.emplace_back(speakerName(k), embeddingOf(k), static_cast<float>(a.start), static_cast<float>(end),
                            clampUnit(a.scoreSum / static_cast<double>(a.frameCount)));
    }
  };
  // An ordered map: turns that close at the same frame come out in ascending cluster order.
  std::map<std::int64_t, Accumulator> open;
  // Turns that lost their cluster are closed before the frame's own clusters are handled. With fd
  // 0.5, a cluster active in frames 2 to 4 opens at 1.0 s and is closed by frame 5 at 2.5 s.
  for (std::int64_t t = 0; t < T; ++t) {
    const auto& active = frameClusters[static_cast<std::size_t>(t)];
    const double frameStart = static_cast<double>(t) * fd;
    for (auto it = open.begin(); it != open.end();) {
      if (std::find(active.begin(), active.end(), it->first) == active.end()) {
        emit(it->first, it->second, frameStart);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    for (std::int64_t k : active) {
      // Zero when the cluster was given the frame without any votes for it, which lowers the
      // turn's quality.
      const double a = averages[cell(t, k)];
      const double frameEnd = static_cast<double>(t + 1) * fd;
      auto found = open.find(k);
      if (found != open.end()) {
        found->second.end = frameEnd;
        found->second.scoreSum += a;
        found->second.frameCount += 1;
      } else {
        open.emplace(k, Accumulator{frameStart, frameEnd, a, 1});
      }
    }
  }
  // Turns that reach the end of the grid have no later frame to close them, so they end with their
  // last active frame.
  for (const auto& [k, a] : open) emit(k, a, a.end);

  const double gap = std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
  // Merging comes before the length filter, so short pieces of one speaker can join into a turn
  // long enough to stay.
  segments = sanitize(mergeSegments(std::move(segments), gap));
  if (config.postProcessing.exclusiveSegments) segments = excludeOverlaps(segments);
  return segments;
}

// Walks the turns in start order and compares each with the current one only. A turn of another
// speaker starting in between therefore keeps two turns of the same speaker apart, however small
// their gap.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
  if (segments.empty()) return segments;
  sortByStart(segments);
  std::vector<TimedSpeakerSegment> out;
  out.reserve(segments.size());
  TimedSpeakerSegment current = segments.front();
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto& next = segments[i];
    // Negative when the turns overlap, which also merges them under a non-negative threshold.
    const double gapSeconds =
        static_cast<double>(next.startTimeSeconds()) - static_cast<double>(current.endTimeSeconds());
    if (next.speakerId() == current.speakerId() && gapSeconds <= gapThreshold) {
      const double d1 = static_cast<double>(current.endTimeSeconds()) - current.startTimeSeconds();
      const double d2 = static_cast<double>(next.endTimeSeconds()) - next.startTimeSeconds();
      const double q1 = current.qualityScore();
      const double q2 = next.qualityScore();
      // Weighted by duration: 0.9 over 3 s and 0.5 over 1 s give 0.8. Two turns without length
      // fall back to the plain mean.
      const double quality = d1 + d2 > 0 ? (q1 * d1 + q2 * d2) / (d1 + d2) : (q1 + q2) / 2;
      // Keeps the earlier turn's embedding. The later end is taken because the next turn may lie
      // wholly inside the current one.
      current = TimedSpeakerSegment(current.speakerId(), current.embedding(), current.startTimeSeconds(),
                                    std::max(current.endTimeSeconds(), next.endTimeSeconds()), clampUnit(quality));
    } else {
      out.push_back(current);
      current = next;
    }
  }
  out.push_back(current);
  return out;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
  sortByStart(segments);
  // The stricter of the two minimum lengths applies.
  const float minimum = std::max(static_cast<float>(config.embedding.minSegmentDurationSeconds),
                                 static_cast<float>(config.segmentation.minDurationOn));
  std::erase_if(segments, [minimum](const TimedSpeakerSegment& s) { return !(s.durationSeconds() >= minimum); });
  return segments;
}

// Expects turns sorted by start; the earlier turn keeps the shared time. After a turn from 0 to 5
// s, one from 4 to 8 s with quality 0.8 becomes 5 to 8 s with quality 0.6, since three quarters of
// it remain.
std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
  const auto minimum = static_cast<float>(config.embedding.minSegmentDurationSeconds);
  std::vector<TimedSpeakerSegment> out;
  out.reserve(segments.size());
  for (const auto& s : segments) {
    // The last kept turn has the latest end so far, as each one starts no earlier than its
    // predecessor's end. Dropped turns do not move this limit.
    const float start =
        out.empty() ? s.startTimeSeconds() : std::max(s.startTimeSeconds(), out.back().endTimeSeconds());
    const float end = s.endTimeSeconds();
    if (!(end > start) || end - start < minimum) continue;
    const float length = s.durationSeconds();
    const double kept = length != 0 ? static_cast<double>(end - start) / length : 1.0;
    out.emplace_back(s.speakerId(), s.embedding(), start, end, clampUnit(s.qualityScore() * kept));
  }
  return out;
}

// Each turn counts equally, whatever its length or quality.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
  std::map<std::string, std::vector<float>> sums;
  std::map<std::string, std::int64_t> counts;
  for (const auto& s : segments) {
    // The first turn's embedding starts the sum and fixes its length, so only later turns are
    // added.
    auto [it, fresh] = sums.try_emplace(s.speakerId(), s.embedding());
    if (!fresh) {
      const std::size_t n = std::min(it->second.size(), s.embedding().size());
      for (std::size_t i = 0; i < n; ++i) it->second[i] += s.embedding()[i];
    }
    ++counts[s.speakerId()];
  }
  for (auto& [id, sum] : sums) {
    const float scale = 1.0f / static_cast<float>(counts[id]);
    for (float& v : sum) v *= scale;
  }
  return sums;
}

// Treats each detected run as frames a up to but not including b: frames 10 to 30 at 0.1 s are
// embedded as 1.0 to 3.0 s. A run that yields no embedding or no assignment keeps its clusters,
// and the next run is still tried.
void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                                                 const std::vector<std::int64_t>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
  const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                   config.zeroVoteReembed.minDurationSeconds);
  for (const auto& [a, b] : runs) {
    const double t0 = frameDuration * static_cast<double>(a);
    const double t1 = frameDuration * static_cast<double>(b);
    const std::string span = "Zero-vote re-embed [" + fixedNumber(t0, 2) + "s–" + fixedNumber(t1, 2) + "s]: ";
    std::optional<ZeroVoteReembedder::Assignment> chosen;
    if (const auto embedding = spanEmbedder(t0, t1)) {
      chosen = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
    }
    if (!chosen) {
      logger.warning(span + "embedding failed; keeping tie-break assignment");
      continue;
    }
    // Replaces the whole list, so each frame of the run ends with exactly one cluster whatever its
    // speaker count was. The activation averages stay as they were, so turn quality still reflects
    // the original votes.
    for (std::int64_t t = a; t < b; ++t) perFrameClusters[static_cast<std::size_t>(t)] = {chosen->cluster};
    std::string cosines;
    for (std::size_t i = 0; i < chosen->cosines.size(); ++i) {
      if (i > 0) cosines += ", ";
      cosines += fixedNumber(chosen->cosines[i], 3);
    }
    logger.info(span + "assigned " + speakerName(chosen->cluster) + " (cosines [" + cosines + "])");
  }
}

}  // namespace quindle::diarization
