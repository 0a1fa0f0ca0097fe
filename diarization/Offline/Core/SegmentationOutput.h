#pragma once
// All windows of a recording, in window order, kept for clustering and reconstruction.
// Chunk c of the three lists describes the same window; frame f of chunk c starts at
// chunkOffsets[c] + f × frameDuration.
#include <cstdint>
#include <vector>

namespace quindle::diarization {

struct SegmentationOutput {
  std::vector<std::vector<std::vector<float>>> logProbs;        // [chunk][frame][class]
  std::vector<std::vector<std::vector<float>>> speakerWeights;  // [chunk][frame][local speaker]
  std::int64_t numChunks = 0;
  std::int64_t numFrames = 0;    // per window
  std::int64_t numSpeakers = 0;  // local speakers per window
  std::vector<double> chunkOffsets;
  double frameDuration = 0;
};

}  // namespace quindle::diarization
