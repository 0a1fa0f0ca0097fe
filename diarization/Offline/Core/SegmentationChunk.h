#pragma once
// One analysed window, handed from segmentation to embedding extraction while segmentation runs.
// Every row of speakerWeights has the window's local-speaker count; frame f starts at
// chunkOffsetSeconds + f × frameDuration.
#include <cstdint>
#include <vector>

namespace quindle::diarization {

struct SegmentationChunk {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  std::vector<std::vector<float>> logProbs;        // [frame][powerset class]
  std::vector<std::vector<float>> speakerWeights;  // [frame][local speaker], 0 or 1
};

}  // namespace quindle::diarization
