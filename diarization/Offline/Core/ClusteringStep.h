#pragma once
// The second half of a diarization run: from the prepared embeddings to timed speaker turns. Chooses
// the embeddings that train the clustering (finite ones), clusters them agglomeratively, refines with
// VBx under the speaker-count settings, makes one centroid per speaker, gives every embedding a speaker
// (one per local speaker of a window when constrained, else the best-scoring one), and lets the
// reconstruction lay the windows back onto the recording. Keeps nothing between runs; each call builds
// its own clusterers. The helpers are public so their rules can be checked one by one.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "diarization/Core/ChunkEmbedding.h"
#include "diarization/Core/DiarizationResult.h"
#include "diarization/Offline/Core/OfflineDiarizerConfig.h"
#include "diarization/Offline/Core/OfflineDiarizerModels.h"
#include "diarization/Offline/Core/PreparedDiarization.h"
#include "diarization/Offline/Core/VBxOutput.h"
#include "models/AppLogger.h"

namespace quindle::diarization::ClusteringStep {

/// The result for a prepared run. Throws OfflineDiarizationError::modelNotLoaded("offline-diarizer")
/// without models, noSpeechDetected without embeddings, and the export's error when the embeddings
/// export is asked for and fails. The numerical stages never throw.
[[nodiscard]] DiarizationResult run(const PreparedDiarization& prepared, const OfflineDiarizerModels* models,
                                    const OfflineDiarizerConfig& config, const models::AppLogger& logger);

/// Positions of the embeddings whose 256 values are all finite; every position when none is.
[[nodiscard]] std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);

using Centroids = std::pair<std::vector<std::vector<double>>, std::map<std::int64_t, std::int64_t>>;

/// One centroid per speaker and the speaker → centroid map: the constraints' k-means centroids when
/// they re-clustered, else the γ-weighted means of the speakers VBx keeps active, else the label means.
[[nodiscard]] Centroids computeCentroids(const std::vector<std::vector<double>>& trainingEmbeddings,
                                         const VBxOutput& vbxOutput, const std::vector<std::int64_t>& initialClusters);
/// The mean of each label's rows, labels in ascending order.
[[nodiscard]] Centroids computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                                     const std::vector<std::int64_t>& clusters);
/// One centroid, the mean of all rows; none for no rows.
[[nodiscard]] std::vector<std::vector<double>> computeFallbackCentroids(const std::vector<std::vector<double>>& rows);
/// Cosine similarity of every embedding with every centroid; 0 where lengths differ or a side is empty.
[[nodiscard]] std::vector<std::vector<double>> centroidScores(const std::vector<std::vector<double>>& embeddingFeatures,
                                                              const std::vector<std::vector<double>>& centroids);
/// The best-scoring centroid of each embedding (lowest index on ties; NaN never wins); all 0 without
/// centroids.
[[nodiscard]] std::vector<std::int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                         const std::vector<std::vector<double>>& centroids);
/// numChunks rows of numSpeakers speakers, −2 where no embedding with an assignment in range lands.
[[nodiscard]] std::vector<std::vector<std::int64_t>> buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
    const std::vector<std::int64_t>& assignments, std::int64_t clusterCount);
/// One record per embedding with its speaker's name ("S" + assignment + 1; an embedding left without
/// a speaker is named "S-1"); empty, with a warning, when the lists differ in length.
[[nodiscard]] std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                     const std::vector<std::int64_t>& assignments,
                                                                     const models::AppLogger& logger);

}  // namespace quindle::diarization::ClusteringStep
