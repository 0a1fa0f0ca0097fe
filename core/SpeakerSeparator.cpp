// SpeakerSeparator::separate: one diarization run over a whole file.
#include "core/SpeakerSeparator.h"

#include <chrono>

#include "core/CoreLog.h"
#include "diarization/Offline/Core/OfflineDiarizerManager.h"
#include "platform/foundation/text/NumberText.h"

namespace quindle::core::SpeakerSeparator {

std::vector<Segment> separate(std::span<const float> samples, std::optional<int> count) {
  const auto start = std::chrono::steady_clock::now();
  auto config = diarization::OfflineDiarizerConfig::defaultConfig();
  if (count && *count > 0) config.clustering.numSpeakers = *count;
  // A manager per call: nothing of one file's run may leak into the next.
  diarization::OfflineDiarizerManager manager(config);
  manager.prepareModels();
  const auto result = manager.process(samples);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CoreLog::write(
      platform::text::formatted("speakers: %d segments in %.1fs", static_cast<int>(result.segments.size()), seconds));
  std::vector<Segment> out;
  out.reserve(result.segments.size());
  for (const auto& s : result.segments)
    out.push_back({s.speakerId(), static_cast<double>(s.startTimeSeconds()), static_cast<double>(s.endTimeSeconds())});
  return out;
}

}  // namespace quindle::core::SpeakerSeparator
