/*
 * Turns per-frame voice flags into sample ranges of speech and finds the longest silent run; the
 * flags come from the derived detector.
 */
#include "engine/Core/Audio/VoiceActivityDetector.h"

#include <algorithm>

namespace quindle::engine {

std::vector<std::pair<int, int>> VoiceActivityDetector::calculateActiveChunks(std::span<const float> in) const {
  const std::vector<bool> flags = voiceActivity(in);
  const auto n = static_cast<long long>(in.size());
  std::vector<std::pair<int, int>> ranges;
  bool previous = false;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) {
      // Computed in 64 bits and clipped to the audio length before narrowing to int.
      const auto start = static_cast<long long>(i) * frameLengthSamples;
      const auto end = static_cast<int>(std::min(n, start + frameLengthSamples));
      // A voice frame right after another extends the open range: flags 0,1,1,0 with frames of
      // 1,600 give one range, [1600, 4800).
      if (previous && !ranges.empty()) {
        ranges.back().second = end;
      } else {
        ranges.emplace_back(static_cast<int>(std::min(start, n)), end);
      }
    }
    previous = flags[i];
  }
  return ranges;
}

std::optional<std::pair<int, int>> VoiceActivityDetector::findLongestSilence(const std::vector<bool>& in) const {
  std::optional<std::pair<int, int>> longest;
  int runStart = -1;
  const auto consider = [&](int end) {
    if (runStart < 0) return;
    // The strict comparison keeps the earlier of equal runs.
    if (!longest || end - runStart > longest->second - longest->first) longest = std::make_pair(runStart, end);
    runStart = -1;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!in[i]) {
      if (runStart < 0) runStart = static_cast<int>(i);
    } else {
      consider(static_cast<int>(i));
    }
  }
  // Closes a run that reaches the end, which no voice frame has ended.
  consider(static_cast<int>(in.size()));
  return longest;
}

}  // namespace quindle::engine
