// How loud each source of a running meeting is: the level of the last block the microphone and the
// computer's sound delivered, for the meeting panel's meters, so that a source that stays silent is seen
// while the meeting records and not only on its page. Written on the sound server's threads, read on the
// main thread; every member is atomic.
#pragma once

#include <atomic>
#include <span>

namespace quindle::app {

struct MeetingLevels {
  std::atomic<float> microphone{0};   // 0 … 1, meterLevel() of the last block
  std::atomic<float> systemSound{0};  // 0 … 1; stays 0 while the computer's sound is not recorded
};

// The meter's level of interleaved samples: their peak in decibels below full scale, from -60 dB (0) to
// 0 dB (1), clamped; no samples, silence and samples that are not finite numbers give 0.
[[nodiscard]] float meterLevel(std::span<const float> samples);

}  // namespace quindle::app
