#pragma once
// The first worker of a diarization run: slides a 10 s window over the recording by the configured hop,
// runs the segmentation model on batches of up to 32 windows, decodes each frame's powerset classes into
// hard activity weights for three local speakers, and hands every decoded window to a handler before the
// next batch goes to the model. One processor per run; `process` runs on the calling thread.
#include <functional>
#include <stop_token>
#include <vector>

#include "diarization/Offline/Core/OfflineDiarizerConfig.h"
#include "diarization/Offline/Core/SegmentationChunk.h"
#include "diarization/Offline/Core/SegmentationOutput.h"
#include "models/ANEMemoryOptimizer.h"
#include "models/AppLogger.h"
#include "models/AudioSampleSource.h"
#include "platform/ml/Model.h"

namespace quindle::diarization {

/// The chunk handler's answer: go on delivering chunks, or stop delivering them (segmentation itself
/// runs to the end either way).
enum class SegmentationChunkContinuation { proceed, stop };

class OfflineSegmentationProcessor {
 public:
  using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

  OfflineSegmentationProcessor();

  /// Every window of the source, decoded. Throws OfflineDiarizationError::noSpeechDetected for an empty
  /// source, processingFailed for a model without a usable output, CancellationError when the stop token
  /// is requested (checked before the first batch, before each prediction and after each batch), and
  /// passes allocation, source and prediction errors unchanged. A failing warm-up is only logged.
  [[nodiscard]] SegmentationOutput process(const models::AudioSampleSource& audioSource,
                                           const platform::ml::Model& segmentationModel,
                                           const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                                           std::stop_token stop = {});

  [[nodiscard]] const models::ANEMemoryOptimizer& memoryOptimizer() const { return memoryOptimizer_; }

  /// Local speakers of each powerset class: none, 0, 1, 2, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}.
  static const std::vector<std::vector<int>>& powerset();

 private:
  models::AppLogger logger_{"OfflineSegmentation"};
  models::ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace quindle::diarization
