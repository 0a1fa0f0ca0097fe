// Where captured microphone samples meet the main thread: the capture thread appends each converted block
// and its loudness, the main thread reads the loudness for the meter, copies what is new for the kept file
// and takes everything when the recording ends. Every operation holds the lock only for a copy, an append
// or a field write, and calls nothing while holding it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/foundation/sync/Mutex.h"

namespace quindle::app {

class AudioSink {
 public:
  // Room for ten minutes at 16 kHz, so that ordinary recordings never reallocate while they grow.
  static constexpr std::size_t kReservedSamples = 9'600'000;

  AudioSink() = default;
  AudioSink(const AudioSink&) = delete;
  AudioSink& operator=(const AudioSink&) = delete;

  // Empties the buffer and sets the level to 0.
  void reset();
  // Makes room for at least `samples` without reallocating; a larger reservation stays.
  void reserve(std::size_t samples);
  void append(std::span<const float> block);

  [[nodiscard]] float rms() const;
  void setRms(float rms);

  [[nodiscard]] std::size_t count() const;
  // A copy of the samples from `index` on; empty at or past the end.
  [[nodiscard]] std::vector<float> samples(std::size_t from) const;
  // Every sample; the buffer is left empty, the level unchanged.
  [[nodiscard]] std::vector<float> takeAll();

 private:
  mutable platform::sync::Mutex mutex_;
  std::vector<float> buffer_ GUARDED_BY(mutex_);
  float rms_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quindle::app
