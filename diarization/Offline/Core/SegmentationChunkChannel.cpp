#include "diarization/Offline/Core/SegmentationChunkChannel.h"

#include <utility>

namespace quindle::diarization {

bool SegmentationChunkChannel::send(SegmentationChunk chunk) {
  {
    platform::sync::MutexLock lock(mutex_);
    if (finished_) return false;
    chunks_.push_back(std::move(chunk));
  }
  ready_.notify_one();
  return true;
}

void SegmentationChunkChannel::finish(std::exception_ptr error) {
  {
    platform::sync::MutexLock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
  }
  ready_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkChannel::next(std::stop_token stop) {
  // The callback takes the lock before it wakes the consumer, so a stop that comes between the
  // consumer's check and its wait is never missed.
  const std::stop_callback wake(stop, [this] {
    platform::sync::MutexLock lock(mutex_);
    ready_.notify_all();
  });
  platform::sync::MutexLock lock(mutex_);
  while (chunks_.empty() && !finished_ && !stop.stop_requested()) ready_.wait(lock.native());
  if (!chunks_.empty()) {
    SegmentationChunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
  }
  if (finished_ && error_) std::rethrow_exception(error_);
  return std::nullopt;
}

}  // namespace quindle::diarization
