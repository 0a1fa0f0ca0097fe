#pragma once
// One speaker embedding of one local speaker in one window, with the mask it was computed from
// and its PLDA projection. 0 ≤ startFrame ≤ endFrame; startTime is the start of startFrame and
// endTime the end of endFrame (inclusive). A run holds at most one per (chunkIndex, speakerIndex).
#include <cstdint>
#include <vector>

namespace quindle::diarization {

struct TimedEmbedding {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  std::vector<float> frameWeights;
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
};

}  // namespace quindle::diarization
