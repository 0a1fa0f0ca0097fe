#include "diarization/Offline/Core/PreparationWorkers.h"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::diarization::PreparationWorkers {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What the two threads leave behind, and the first failure.
class Outcome {
 public:
  // Keeps the first error only; later ones are consequences of it (a stop, a closed channel).
  void fail(std::exception_ptr error) {
    platform::sync::MutexLock lock(mutex_);
    if (!error_) error_ = std::move(error);
  }
  [[nodiscard]] std::exception_ptr error() {
    platform::sync::MutexLock lock(mutex_);
    return error_;
  }

 private:
  platform::sync::Mutex mutex_;
  std::exception_ptr error_ GUARDED_BY(mutex_);
};

}  // namespace

std::int64_t estimatedChunkCount(std::int64_t sampleCount, std::int64_t samplesPerStep) {
  if (samplesPerStep <= 0 || sampleCount <= 0) return 1;
  return std::max<std::int64_t>(1, sampleCount / samplesPerStep + (sampleCount % samplesPerStep != 0 ? 1 : 0));
}

Result run(const Segment& segment, const Extract& extract, std::int64_t estimatedChunks, const Progress& progress,
           std::stop_token stop) {
  SegmentationChunkChannel channel;
  std::stop_source stopWorkers;
  const std::stop_callback forwardStop(stop, [&stopWorkers] { stopWorkers.request_stop(); });
  Outcome outcome;
  // Each slot is written by its own thread only and read after both are joined.
  std::optional<SegmentationOutput> segmentation;
  std::optional<std::vector<TimedEmbedding>> embeddings;
  double segmentationSeconds = 0, embeddingSeconds = 0;

  std::jthread segmenter([&] {
    const auto start = Clock::now();
    const OfflineSegmentationProcessor::ChunkHandler handler = [&](const SegmentationChunk& chunk) {
      if (progress) progress(chunk.chunkIndex + 1, estimatedChunks);
      return channel.send(chunk) ? SegmentationChunkContinuation::proceed : SegmentationChunkContinuation::stop;
    };
    try {
      segmentation = segment(handler, stopWorkers.get_token());
      segmentationSeconds = secondsSince(start);
      channel.finish();
    } catch (...) {
      // The extraction gets this error from the channel rather than a stop, so it ends with the cause.
      outcome.fail(std::current_exception());
      channel.finish(std::current_exception());
    }
  });
  std::jthread extractor([&] {
    const auto start = Clock::now();
    try {
      embeddings = extract(channel, stopWorkers.get_token());
      embeddingSeconds = secondsSince(start);
    } catch (...) {
      outcome.fail(std::current_exception());
      channel.finish(std::current_exception());
      stopWorkers.request_stop();
    }
  });
  segmenter.join();
  extractor.join();

  if (auto error = outcome.error()) std::rethrow_exception(error);
  if (!segmentation || !embeddings)
    throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
  return {std::move(*segmentation), segmentationSeconds, std::move(*embeddings), embeddingSeconds};
}

}  // namespace quindle::diarization::PreparationWorkers
