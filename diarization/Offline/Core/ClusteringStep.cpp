/*
 * Turns prepared per-chunk speaker embeddings into the final diarization result. run learns the
 * clusters from the embeddings with finite values only: agglomerative labels, VBx refinement, then
 * the optional speaker bounds. It derives centroids from that outcome and assigns all embeddings
 * to them, so entries left out of training get a speaker too. The assignments are positions in the
 * centroid list and are spread into a chunk-by-speaker table, from which the segments are rebuilt
 * and cut at the recording's end before the speaker database is made.
 */
#include "diarization/Offline/Core/ClusteringStep.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "diarization/Offline/Clustering/AHCClustering.h"
#include "diarization/Offline/Clustering/ConstrainedClusterAssignment.h"
#include "diarization/Offline/Clustering/SpeakerCountConstraints.h"
#include "diarization/Offline/Clustering/VBxClustering.h"
#include "diarization/Offline/Core/EmbeddingsExport.h"
#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "diarization/Offline/Core/OfflineReconstruction.h"
#include "diarization/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "diarization/Offline/Extraction/PLDATransform.h"
#include "platform/foundation/text/NumberText.h"

namespace quindle::diarization::ClusteringStep {

namespace {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<double>>;

// A steady clock is unaffected by changes to the system time, so the differences cannot turn
// negative.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An empty vector passes, as it holds no value that could fail.
bool allFinite(const std::vector<float>& values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Scaled to unit length; zero and empty vectors stay as they are.
std::vector<double> normalized(std::vector<double> v) {
  double squared = 0;
  for (double x : v) squared += x * x;
  // Written as a negation so that a NaN sum enters the branch and turns the whole vector into NaN,
  // which assignEmbeddings then leaves on centroid 0.
  if (!(squared <= 0)) {
    const double scale = 1.0 / std::sqrt(squared);
    for (double& x : v) x *= scale;
  }
  return v;
}

std::string histogramText(const std::vector<std::int64_t>& assignments) {
  std::map<std::int64_t, std::int64_t> counts;
  for (auto a : assignments) ++counts[a];
  std::string text;
  for (const auto& [value, count] : counts)
    text += (text.empty() ? "" : ", ") + std::string("[") + std::to_string(value) + ", " + std::to_string(count) + "]";
  return text;
}

// Wraps plain labels when there is nothing to refine. The count is the largest label plus one, so
// labels 0 and 2 give 3 and no labels give 0. Gamma and weights stay empty, which sends
// computeCentroids to the label means.
VBxOutput labelsOnly(const std::vector<std::int64_t>& labels) {
  VBxOutput out;
  out.hardClusters = {labels};
  std::int64_t largest = -1;
  for (auto l : labels) largest = std::max(largest, l);
  out.numClusters = largest + 1;
  return out;
}

}  // namespace

std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < timedEmbeddings.size(); ++i)
    if (allFinite(timedEmbeddings[i].embedding256)) positions.push_back(i);
  // If each embedding has a non-finite value, all are kept, so a non-empty input always yields
  // training rows. The positions index the original list and stay in ascending order.
  if (positions.empty())
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) positions.push_back(i);
  return positions;
}

// Averages the rows of each label. The map sorts by label, which sets the centroid order, and the
// second member translates a label to its position: labels 5, 2, 5 put label 2 at position 0 and
// label 5 at position 1. Mismatched lengths give an empty result.
Centroids computeCentroidsFromClusters(const Rows& embeddings, const std::vector<std::int64_t>& clusters) {
  if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
  std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> sums;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    auto& [sum, count] = sums[clusters[i]];
    // The sum grows to the longest row of its cluster; shorter rows count as zero in the
    // dimensions they lack.
    if (sum.size() < embeddings[i].size()) sum.resize(embeddings[i].size(), 0.0);
    for (std::size_t d = 0; d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
    ++count;
  }
  Centroids out;
  for (auto& [label, entry] : sums) {
    auto& [sum, count] = entry;
    for (double& v : sum) v /= static_cast<double>(count);
    out.second[label] = static_cast<std::int64_t>(out.first.size());
    out.first.push_back(std::move(sum));
  }
  return out;
}

// Picks the best source at hand: the k-means centroids after re-clustering, else means weighted by
// gamma for the active speakers, else plain means of the initial labels. The second member maps
// each speaker index to its position in the list.
Centroids computeCentroids(const Rows& trainingEmbeddings, const VBxOutput& vbxOutput,
                           const std::vector<std::int64_t>& initialClusters) {
  if (trainingEmbeddings.empty()) return {};
  // This must come before the gamma branch, because after re-clustering gamma still describes the
  // earlier speakers.
  if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) {
    Centroids out{vbxOutput.centroids, {}};
    for (std::size_t k = 0; k < out.first.size(); ++k)
      out.second[static_cast<std::int64_t>(k)] = static_cast<std::int64_t>(k);
    return out;
  }
  if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
    std::vector<std::size_t> active;
    // Inactive speakers get no centroid, so positions close up: if speakers 0 and 2 of three are
    // active, speaker 2 sits at position 1.
    for (std::size_t s = 0; s < vbxOutput.pi.size(); ++s)
      if (vbxOutput.pi[s] > VBxOutput::activeClusterEpsilon) active.push_back(s);
    if (!active.empty()) {
      const std::size_t D = trainingEmbeddings.front().size();
      const std::size_t T = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
      Centroids out;
      for (std::size_t s : active) {
        std::vector<double> centroid(D, 0.0);
        double weight = 0;
        for (std::size_t t = 0; t < T; ++t) {
          const auto& row = vbxOutput.gamma[t];
          const double g = s < row.size() ? row[s] : 0.0;
          // The negated test skips NaN memberships as well as zeros, so one bad entry cannot spoil
          // the whole centroid.
          if (!(g > 0)) continue;
          weight += g;
          for (std::size_t d = 0; d < std::min(D, trainingEmbeddings[t].size()); ++d)
            centroid[d] += g * trainingEmbeddings[t][d];
        }
        if (weight > 0) {
          for (double& v : centroid) v /= weight;
        } else {
          // A speaker without any membership keeps its place with a zero vector, so the map stays
          // aligned; it scores 0 against a finite embedding.
          centroid.assign(D, 0.0);
        }
        out.second[static_cast<std::int64_t>(s)] = static_cast<std::int64_t>(out.first.size());
        out.first.push_back(std::move(centroid));
      }
      return out;
    }
  }
  return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// A single mean over all rows, so assigning against it puts each embedding in cluster 0. Dividing
// by the number of all rows treats missing dimensions of short rows as zeros.
Rows computeFallbackCentroids(const Rows& rows) {
  if (rows.empty()) return {};
  std::vector<double> mean;
  for (const auto& row : rows) {
    if (mean.size() < row.size()) mean.resize(row.size(), 0.0);
    for (std::size_t d = 0; d < row.size(); ++d) mean[d] += row[d];
  }
  const double scale = 1.0 / static_cast<double>(rows.size());
  for (double& v : mean) v *= scale;
  return {mean};
}

// Cosine similarity with one row per embedding and one column per centroid. Centroids are
// normalised once up front instead of once per embedding.
Rows centroidScores(const Rows& embeddingFeatures, const Rows& centroids) {
  Rows units;
  units.reserve(centroids.size());
  for (const auto& c : centroids) units.push_back(normalized(c));
  Rows scores;
  scores.reserve(embeddingFeatures.size());
  for (const auto& e : embeddingFeatures) {
    const std::vector<double> unit = normalized(e);
    std::vector<double> row(units.size(), 0.0);
    for (std::size_t k = 0; k < units.size(); ++k) {
      // Vectors of different lengths cannot be compared and keep the score 0, which ranks them
      // above centroids pointing the opposite way.
      if (unit.empty() || unit.size() != units[k].size()) continue;
      double dot = 0;
      for (std::size_t d = 0; d < unit.size(); ++d) dot += unit[d] * units[k][d];
      row[k] = dot;
    }
    scores.push_back(std::move(row));
  }
  return scores;
}

// Picks the most similar centroid for each embedding. Without centroids each gets 0, so the result
// matches the input in length, but those zeros then point at no centroid.
std::vector<std::int64_t> assignEmbeddings(const Rows& embeddingFeatures, const Rows& centroids) {
  if (embeddingFeatures.empty()) return {};
  if (centroids.empty()) return std::vector<std::int64_t>(embeddingFeatures.size(), 0);
  std::vector<std::int64_t> out;
  out.reserve(embeddingFeatures.size());
  for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
    std::int64_t best = 0;
    // NaN scores never beat this start value, so an embedding with only NaN scores gets 0; equal
    // scores go to the lower index.
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < row.size(); ++k)
      if (row[k] > bestScore) {
        bestScore = row[k];
        best = static_cast<std::int64_t>(k);
      }
    out.push_back(best);
  }
  return out;
}

// Places each assignment at its chunk and local speaker. Slots without a usable embedding keep -2,
// and if two embeddings name the same slot the later one wins.
std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timedEmbeddings,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount) {
  const std::int64_t chunks = std::max<std::int64_t>(segmentation.numChunks, 0);
  const std::int64_t speakers = std::max<std::int64_t>(segmentation.numSpeakers, 0);
  std::vector<std::vector<std::int64_t>> table(static_cast<std::size_t>(chunks),
                                               std::vector<std::int64_t>(static_cast<std::size_t>(speakers), -2));
  for (std::size_t i = 0; i < timedEmbeddings.size() && i < assignments.size(); ++i) {
    const auto& e = timedEmbeddings[i];
    const std::int64_t a = assignments[i];
    if (e.chunkIndex < 0 || e.chunkIndex >= chunks || e.speakerIndex < 0 || e.speakerIndex >= speakers) continue;
    // run passes the number of centroids as clusterCount, so only labels with a centroid enter the
    // table. With no centroids, even label 0 is dropped.
    if (a < 0 || a >= clusterCount) continue;
    table[static_cast<std::size_t>(e.chunkIndex)][static_cast<std::size_t>(e.speakerIndex)] = a;
  }
  return table;
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                       const std::vector<std::int64_t>& assignments,
                                                       const models::AppLogger& logger) {
  // Embeddings and assignments are paired by position, so with unequal lengths no pairing can be
  // relied on and the list is left empty.
  if (timedEmbeddings.size() != assignments.size()) {
    logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                   ") != assignments.count (" + std::to_string(assignments.size()) +
                   "); chunkEmbeddings will be empty");
    return {};
  }
  std::vector<ChunkEmbedding> out;
  out.reserve(timedEmbeddings.size());
  for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
    const auto& e = timedEmbeddings[i];
    // Public speaker names count from 1: assignment 0 becomes S1.
    out.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                   e.embedding256, e.rho128});
  }
  return out;
}

DiarizationResult run(const PreparedDiarization& prepared, const OfflineDiarizerModels* models,
                      const OfflineDiarizerConfig& config, const models::AppLogger& logger) {
  // Checked first because the models are dereferenced a few lines below.
  if (models == nullptr) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  const auto callStart = Clock::now();
  const PLDATransform plda(models->pldaRhoModel, models->pldaPsi);
  const auto& timed = prepared.timedEmbeddings;
  if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

  // Both lists keep the order of timed, so one index addresses an embedding, its rho features and
  // its chunk.
  Rows embeddingFeatures, rhoRows;
  embeddingFeatures.reserve(timed.size());
  rhoRows.reserve(timed.size());
  for (const auto& e : timed) {
    embeddingFeatures.emplace_back(e.embedding256.begin(), e.embedding256.end());
    rhoRows.push_back(e.rho128);
  }

  const auto clusteringStart = Clock::now();
  const auto training = selectTrainingEmbeddings(timed);
  Rows trainingEmbeddings, trainingRho;
  for (std::size_t i : training) {
    trainingEmbeddings.push_back(embeddingFeatures[i]);
    trainingRho.push_back(rhoRows[i]);
  }
  logger.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(timed.size()) +
               " embeddings (NaN filtered)");

  std::vector<std::int64_t> labels;
  // One embedding needs no clustering, so the agglomerative step runs only from two rows up.
  if (trainingEmbeddings.size() == 1) {
    labels = {0};
  } else if (trainingEmbeddings.size() >= 2) {
    labels = AHCClustering().cluster(trainingEmbeddings, config.clustering.threshold);
  }

  VBxOutput vbx;
  // Without labels there is nothing to warm-start VBx with. computeCentroids then yields nothing
  // either, and the fallback mean below takes over.
  if (trainingRho.empty() || labels.empty()) {
    vbx = labelsOnly(labels);
  } else {
    std::optional<SpeakerCountConstraints> constraints;
    const auto& c = config.clustering;
    // Any one of the three settings switches the bounds on. With none set, constraints stays empty
    // and the VBx outcome is kept whatever its count.
    if (c.numSpeakers || c.minSpeakers || c.maxSpeakers)
      constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingEmbeddings.size()),
                                                     c.numSpeakers, c.minSpeakers, c.maxSpeakers);
    const VBxClustering clusterer(config, models->pldaPsi);
    vbx = VBxClustering::applyConstraints(clusterer.refine(trainingRho, labels), trainingEmbeddings, constraints);
  }

  std::vector<std::int64_t> chunkIndices;
  chunkIndices.reserve(timed.size());
  for (const auto& e : timed) chunkIndices.push_back(e.chunkIndex);

  Rows centroids = computeCentroids(trainingEmbeddings, vbx, labels).first;
  // Averages all embeddings, not just the training rows, so the later steps have at least one
  // centroid to assign to.
  if (centroids.empty()) centroids = computeFallbackCentroids(embeddingFeatures);

  std::vector<std::int64_t> assignments;
  // Re-clustered output takes the plain nearest-centroid path, and a single centroid leaves
  // nothing to choose between. The chunk indices line up with the score rows because both follow
  // the order of timed.
  if (!vbx.wasAdjusted && config.clustering.constrainedAssignment && centroids.size() >= 2) {
    assignments = ConstrainedClusterAssignment::assign(centroidScores(embeddingFeatures, centroids), chunkIndices);
  } else {
    assignments = assignEmbeddings(embeddingFeatures, centroids);
  }

  const auto chunkAssignments =
      buildChunkAssignments(prepared.segmentation, timed, assignments, static_cast<std::int64_t>(centroids.size()));
  // Taken before reconstruction, so the time for building segments is reported as post-processing,
  // not as clustering.
  const double clusteringSeconds = secondsSince(clusteringStart);
  const std::string seconds = platform::text::describeNumber(clusteringSeconds);
  if (assignments.empty()) {
    logger.debug("Clustering completed in " + seconds + "s with no assignments");
  } else {
    logger.debug("Clustering completed in " + seconds + "s with " + std::to_string(centroids.size()) +
                 " centroids (assignment histogram: " + histogramText(assignments) + ")");
  }

  OfflineReconstruction::SpanEmbedder spanEmbedder;
  std::shared_ptr<const OfflineEmbeddingExtractor> extractor;
  // The extractor is built only when re-embedding is enabled and there are both centroids to
  // compare with and audio to read.
  if (config.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
    extractor =
        std::make_shared<const OfflineEmbeddingExtractor>(models->fbankModel, models->embeddingModel, plda, config);
    // The lambda holds the shared extractor by value, so the extractor lives as long as the
    // callable does.
    spanEmbedder = [extractor, source = prepared.audioSource](double start,
                                                              double end) -> std::optional<std::vector<float>> {
      try {
        return extractor->embedSpan(*source, start, end);
      } catch (const std::exception&) {
        // A span that cannot be embedded is reported as having no embedding, so one failure does
        // not end the whole run.
        return std::nullopt;
      }
    };
  }
  const OfflineReconstruction reconstruction(config);
  DiarizationResult result;
  result.segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
  // The last window reaches past the recording's end, padded with silence; what a network hears in that
  // padding is no speech of the recording, so no turn may run past its end.
  if (prepared.audioSource && config.sampleRate() > 0) {
    // With 160000 samples at 16000 per second the end is 10 s: a turn from 9.5 to 10.4 is cut to
    // 10, and one starting at 10 is dropped, so no empty turn remains.
    const double end =
        static_cast<double>(prepared.audioSource->sampleCount()) / static_cast<double>(config.sampleRate());
    std::vector<TimedSpeakerSegment> inside;
    for (const auto& s : result.segments) {
      if (s.startTimeSeconds() >= end) continue;
      if (s.endTimeSeconds() <= end) {
        inside.push_back(s);
      } else {
        inside.emplace_back(s.speakerId(), s.embedding(), s.startTimeSeconds(), static_cast<float>(end),
                            s.qualityScore());
      }
    }
    result.segments = std::move(inside);
  }
  // Built after the trimming, so removed turns do not reach the database.
  result.speakerDatabase = reconstruction.buildSpeakerDatabase(result.segments);

  if (config.export_.embeddingsPath) exportEmbeddings(timed, assignments, *config.export_.embeddingsPath);
  if (config.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger);

  const double elapsed = secondsSince(callStart);
  // Post-processing is what remains of both wall times after the measured stages: 10 s of
  // preparation and 4 s here, less 6, 3 and 1, leave 4.
  double post = prepared.prepareWallSeconds + elapsed - prepared.segmentationSeconds -
                prepared.embeddingExtractionSeconds - clusteringSeconds;
  // Stages that overlap in time can add up to more than the wall time, so a negative remainder
  // becomes 0; the negated test catches NaN as well.
  if (!(post >= 0)) post = 0;
  result.timings =
      PipelineTimings(models->compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                      prepared.embeddingExtractionSeconds, clusteringSeconds, post);
  return result;
}

}  // namespace quindle::diarization::ClusteringStep
