/*
 * Turns optional speaker settings into a consistent pair of bounds, clamping each to the number of
 * embeddings first and reconciling the two afterwards.
 */
#include "diarization/Offline/Clustering/SpeakerCountConstraints.h"

#include <algorithm>
#include <string>

#include "models/AppLogger.h"

namespace quindle::diarization {
namespace {

const models::AppLogger& speakerCountLogger() {
  static const models::AppLogger instance("SpeakerCountConstraints");
  return instance;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
  const std::int64_t n = numEmbeddings;
  // The outer maximum comes last, so the bound is 1 even with no embeddings. With n = 5, a maximum
  // of 8 becomes 5.
  std::int64_t max = std::max<std::int64_t>(std::min(numSpeakers.value_or(maxSpeakers.value_or(n)), n), 1);
  std::int64_t min = std::max<std::int64_t>(std::min(numSpeakers.value_or(minSpeakers.value_or(1)), n), 1);
  // Only separate bounds can conflict, since an exact count feeds both. A minimum of 4 with a
  // maximum of 2 becomes 2 and 2.
  if (min > max) {
    speakerCountLogger().warning("minSpeakers (" + std::to_string(min) + ") > maxSpeakers (" + std::to_string(max) +
                                 "); clamping minSpeakers to " + std::to_string(max));
    min = max;
  }
  // When the bounds differ, numSpeakers was not given, so the field stays empty.
  SpeakerCountConstraints out{min == max ? std::optional<std::int64_t>(min) : numSpeakers, min, max};
  speakerCountLogger().debug(
      "Resolved constraints: numSpeakers=" + (out.numSpeakers ? std::to_string(*out.numSpeakers) : std::string("nil")) +
      ", min=" + std::to_string(min) + ", max=" + std::to_string(max));
  return out;
}

}  // namespace quindle::diarization
