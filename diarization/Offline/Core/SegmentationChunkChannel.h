#pragma once
// The hand-over from the segmentation worker to the embedding worker: an unbounded queue of chunks, so
// segmentation never waits for extraction. The producer sends, then finishes the channel once, normally
// or with the error that ended it; the consumer blocks for the next chunk and, after the last one, sees
// the end or that error. One producer and one consumer may use it from two threads at once.
#include <condition_variable>
#include <deque>
#include <exception>
#include <optional>
#include <stop_token>

#include "diarization/Offline/Core/SegmentationChunk.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::diarization {

class SegmentationChunkChannel {
 public:
  SegmentationChunkChannel() = default;
  SegmentationChunkChannel(const SegmentationChunkChannel&) = delete;
  SegmentationChunkChannel& operator=(const SegmentationChunkChannel&) = delete;

  /// Queues a chunk without waiting; true when queued. A chunk sent after the channel finished is
  /// dropped and gives false: the consumer has been told the stream ended and must not see more.
  bool send(SegmentationChunk chunk);
  /// Ends the stream; with an error, the consumer gets it after the chunks already queued. Only the
  /// first call counts.
  void finish(std::exception_ptr error = nullptr);

  /// The next chunk, waiting for it; nothing once the stream has ended normally. Rethrows the error the
  /// stream was finished with. A stop request while waiting ends the wait with nothing.
  [[nodiscard]] std::optional<SegmentationChunk> next(std::stop_token stop = {});

 private:
  platform::sync::Mutex mutex_;
  std::condition_variable ready_;
  std::deque<SegmentationChunk> chunks_ GUARDED_BY(mutex_);
  bool finished_ GUARDED_BY(mutex_) = false;
  std::exception_ptr error_ GUARDED_BY(mutex_);
};

}  // namespace quindle::diarization
