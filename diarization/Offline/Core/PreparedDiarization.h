#pragma once
// What the preparation of a diarization run hands to clustering: the source it read, every analysed
// window, the embeddings in the order the extraction gave them, and how long each part took.
#include <cstdint>
#include <memory>
#include <vector>

#include "diarization/Offline/Core/SegmentationOutput.h"
#include "diarization/Offline/Core/TimedEmbedding.h"
#include "models/AudioSampleSource.h"

namespace quindle::diarization {

struct PreparedDiarization {
  std::shared_ptr<const models::AudioSampleSource> audioSource;
  SegmentationOutput segmentation;
  std::vector<TimedEmbedding> timedEmbeddings;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  // From just after the model check to the end of preparation; the two workers overlap inside it.
  double prepareWallSeconds = 0;

  [[nodiscard]] std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
  [[nodiscard]] std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace quindle::diarization
