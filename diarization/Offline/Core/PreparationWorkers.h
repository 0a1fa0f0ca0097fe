#pragma once
// The two workers of a diarization run's preparation, each on its own thread: segmentation produces
// windows and hands each one to the extraction through an unbounded channel as soon as it is decoded,
// so the two overlap. The first failure wins: when the extraction fails, segmentation is asked to stop
// (its next chunk is refused and its stop token is requested); when segmentation fails, the channel
// ends with that error, which the extraction receives after the chunks already queued. Both threads
// are joined before anything leaves `run`.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "diarization/Offline/Core/SegmentationChunkChannel.h"
#include "diarization/Offline/Core/SegmentationOutput.h"
#include "diarization/Offline/Core/TimedEmbedding.h"
#include "diarization/Offline/Segmentation/OfflineSegmentationProcessor.h"

namespace quindle::diarization::PreparationWorkers {

/// Segments the recording, calling the handler for every decoded window; stops delivering when told to.
using Segment = std::function<SegmentationOutput(const OfflineSegmentationProcessor::ChunkHandler&, std::stop_token)>;
/// Extracts embeddings from the channel's windows until it ends.
using Extract = std::function<std::vector<TimedEmbedding>(SegmentationChunkChannel&, std::stop_token)>;
/// (windows handed on so far, estimated total); called on the segmentation thread before each window
/// enters the channel.
using Progress = std::function<void(std::int64_t, std::int64_t)>;

struct Result {
  SegmentationOutput segmentation;
  double segmentationSeconds = 0;
  std::vector<TimedEmbedding> embeddings;
  double embeddingSeconds = 0;
};

/// Runs both workers to their end. Throws the first failure unchanged; a stop requested on `stop`
/// reaches both workers.
[[nodiscard]] Result run(const Segment& segment, const Extract& extract, std::int64_t estimatedChunks,
                         const Progress& progress = {}, std::stop_token stop = {});

/// max(1, ⌈sampleCount ÷ samplesPerStep⌉): the windows a recording is expected to give.
[[nodiscard]] std::int64_t estimatedChunkCount(std::int64_t sampleCount, std::int64_t samplesPerStep);

}  // namespace quindle::diarization::PreparationWorkers
