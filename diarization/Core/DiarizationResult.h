#pragma once
// The outcome of one diarization run: the speaker turns ordered by start time, and what an
// offline run adds (the speaker database of mean embeddings, the optional per-embedding records
// and the stage timings).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diarization/Core/ChunkEmbedding.h"
#include "diarization/Core/PipelineTimings.h"
#include "diarization/Core/TimedSpeakerSegment.h"

namespace quindle::diarization {

struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  std::optional<PipelineTimings> timings;
};

}  // namespace quindle::diarization
