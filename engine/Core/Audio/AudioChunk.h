#pragma once
// One piece of long audio cut by voice-activity chunking.
#include <cstdint>
#include <vector>

namespace quindle::engine {

struct AudioChunk {
  std::int64_t seekOffsetIndex = 0;  // index of the first sample within the whole audio (16 kHz)
  std::vector<float> audioSamples;
};

}  // namespace quindle::engine
