#pragma once
// Turns audio and per-frame speaker weights into speaker embeddings with two models of the diarizer's
// set: the FBank model makes filter-bank features of one 10 s window, and the embedding model pools them,
// weighted frame by frame, into 256 values; the PLDA transform projects each to 128. The constructor
// reads the models' declared inputs and outputs once and fixes the names, shapes and counts used after.
//
// The streaming extraction reads segmentation's chunks as they come, turns every sufficiently active
// local speaker of every window into one embedding, and batches the FBank and PLDA work. One extractor
// runs one extraction at a time (the runs share its scratch buffers); the models may be shared.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "diarization/Offline/Core/OfflineDiarizerConfig.h"
#include "diarization/Offline/Core/SegmentationChunkChannel.h"
#include "diarization/Offline/Core/SegmentationOutput.h"
#include "diarization/Offline/Core/TimedEmbedding.h"
#include "diarization/Offline/Extraction/PLDATransform.h"
#include "models/ANEMemoryOptimizer.h"
#include "models/AppLogger.h"
#include "models/AudioSampleSource.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelDescription.h"
#include "platform/ml/MultiArray.h"

namespace quindle::diarization {

class OfflineEmbeddingExtractor {
 public:
  /// Checks the models' features. A missing one is logged at error level and thrown as
  /// OfflineDiarizationError::processingFailed carrying the same text.
  OfflineEmbeddingExtractor(std::shared_ptr<const platform::ml::Model> fbankModel,
                            std::shared_ptr<const platform::ml::Model> embeddingModel, PLDATransform pldaTransform,
                            OfflineDiarizerConfig config);

  /// The embeddings of every usable local speaker of every chunk the channel delivers, in arrival order
  /// and, within a chunk, by local speaker. The stop token is checked once per chunk
  /// (models::CancellationError); an error the producer finished the channel with ends the run with that
  /// error; model, allocation and audio errors pass unchanged; count mismatches of the FBank or PLDA
  /// batches are OfflineDiarizationError::processingFailed.
  [[nodiscard]] std::vector<TimedEmbedding> extractEmbeddings(const models::AudioSampleSource& audioSource,
                                                              SegmentationChunkChannel& segmentationStream,
                                                              std::stop_token stop = {}) const;
  /// The same for a recording in memory and a finished segmentation.
  [[nodiscard]] std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                              const SegmentationOutput& segmentation,
                                                              std::stop_token stop = {}) const;

  /// The raw 256 values of one span of the audio (at most one window from its start). Throws
  /// processingFailed "embedSpan: empty span [S, E)" when the span holds no sample, and for times that
  /// are not finite.
  [[nodiscard]] std::vector<float> embedSpan(const models::AudioSampleSource& audioSource, double startSeconds,
                                             double endSeconds) const;

  // The model calls the extraction is made of.
  /// A fresh zero-filled audio input holding min(audioSampleCount, length) samples from `samples`.
  [[nodiscard]] platform::ml::MultiArray prepareFbankInput(const float* samples, std::int64_t length) const;
  /// One batch prediction of the FBank model; one feature array per input, in order. None for no inputs.
  [[nodiscard]] std::vector<platform::ml::MultiArray> runFbankBatch(
      const std::vector<platform::ml::MultiArray>& audioArrays) const;
  [[nodiscard]] platform::ml::MultiArray runFbankModel(const platform::ml::MultiArray& audioArray) const;
  /// A fresh zero-filled weights input holding min(weightFrameCount, weights) values.
  [[nodiscard]] platform::ml::MultiArray prepareWeightsInput(const std::vector<float>& weights) const;
  [[nodiscard]] std::vector<float> runEmbeddingModel(const platform::ml::MultiArray& fbankFeatures,
                                                     const platform::ml::MultiArray& weightsArray) const;
  /// One FBank and one embedding prediction on zeros.
  void performEmbeddingWarmup() const;
  /// Cosine similarity in 32-bit floats; 0 for an empty first mask, unequal lengths or a zero norm.
  [[nodiscard]] static float maskCosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);
  /// Writes "[Profiling] <message>\n" to standard error; a failed write only logs a warning.
  static void emitProfileLog(const std::string& message);

  std::shared_ptr<const platform::ml::Model> fbankModel;
  std::shared_ptr<const platform::ml::Model> embeddingModel;
  PLDATransform pldaTransform;
  OfflineDiarizerConfig config;
  models::AppLogger logger{"OfflineEmbedding"};
  std::shared_ptr<models::ANEMemoryOptimizer> memoryOptimizer = std::make_shared<models::ANEMemoryOptimizer>();
  std::string fbankInputName = "audio";
  std::string fbankOutputName = "fbank_features";
  std::string fbankFeatureName = "fbank_features";
  std::string weightInputName = "weights";
  std::vector<int> fbankInputShape;
  std::vector<int> weightInputShape;
  std::int64_t audioSampleCount = 0;
  std::int64_t weightFrameCount = 0;
  std::int64_t modelBatchLimit = 1;
  std::string embeddingOutputName = "embedding";

  /// When set, the extraction's PLDA step in place of `pldaTransform.transform` (tests use it to see
  /// what a misbehaving projection does).
  std::function<std::vector<std::vector<double>>(const std::vector<std::vector<float>>&)> pldaProjection;

  // What the constructor derives the shapes with, kept visible for its tests.
  [[nodiscard]] static std::int64_t resolveElementCount(const platform::ml::FeatureDescription* constraint,
                                                        std::int64_t fallback);
  [[nodiscard]] static std::size_t dimensionHint(const platform::ml::FeatureDescription* constraint);
  [[nodiscard]] static std::vector<int> sanitizedShape(const platform::ml::FeatureDescription* constraint,
                                                       const std::vector<int>& fallback);
  [[nodiscard]] static std::vector<int> sanitizedShape(const std::vector<int>& shape, const std::vector<int>& fallback);
};

}  // namespace quindle::diarization
