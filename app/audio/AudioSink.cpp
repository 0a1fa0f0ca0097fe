/*
 * Guards the sample buffer and the level with one mutex, taken separately by each call, so two
 * calls in a row, such as count() and then samples(), may see different states.
 */
#include "app/audio/AudioSink.h"

#include <utility>

namespace quindle::app {

using platform::sync::MutexLock;

void AudioSink::reset() {
  MutexLock lock(mutex_);
  buffer_.clear();
  rms_ = 0;
}

void AudioSink::reserve(std::size_t samples) {
  MutexLock lock(mutex_);
  buffer_.reserve(samples);
}

void AudioSink::append(std::span<const float> block) {
  MutexLock lock(mutex_);
  buffer_.insert(buffer_.end(), block.begin(), block.end());
}

float AudioSink::rms() const {
  MutexLock lock(mutex_);
  return rms_;
}

void AudioSink::setRms(float rms) {
  MutexLock lock(mutex_);
  rms_ = rms;
}

std::size_t AudioSink::count() const {
  MutexLock lock(mutex_);
  return buffer_.size();
}

std::vector<float> AudioSink::samples(std::size_t from) const {
  MutexLock lock(mutex_);
  if (from >= buffer_.size()) return {};
  return std::vector<float>(buffer_.begin() + static_cast<std::ptrdiff_t>(from), buffer_.end());
}

std::vector<float> AudioSink::takeAll() {
  MutexLock lock(mutex_);
  std::vector<float> all;
  // Swapping hands over the memory without copying under the lock. The buffer loses its
  // reservation too, which is why AudioRecorder::start() reserves again.
  all.swap(buffer_);
  return all;
}

}  // namespace quindle::app
