#pragma once
// One embedding of one local speaker in one window, as published to callers of the diarizer,
// with its JSON coding (keys are the field names).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/json/JsonFwd.h"

namespace quindle::diarization {

struct ChunkEmbedding {
  std::string speakerId;
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  double startTimeSeconds = 0;
  double endTimeSeconds = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
};

// Encoding fails on a value that is not finite; decoding needs every key with a value of its type.
platform::json::Value toJson(const ChunkEmbedding& value);
void fromJson(const platform::json::Node& node, ChunkEmbedding& value);

}  // namespace quindle::diarization
