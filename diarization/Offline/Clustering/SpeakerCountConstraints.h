#pragma once
// The speaker-count settings of a run turned into bounds: 1 ≤ minSpeakers ≤ maxSpeakers ≤ the
// number of embeddings (at least 1), and an exact count when the bounds meet.
#include <cstdint>
#include <optional>

namespace quindle::diarization {

struct SpeakerCountConstraints {
  std::optional<std::int64_t> numSpeakers;
  std::int64_t minSpeakers = 1;
  std::int64_t maxSpeakers = 1;

  // An exact count wins over the bounds; contradictory bounds are clamped with a warning.
  [[nodiscard]] static SpeakerCountConstraints resolve(std::int64_t numEmbeddings,
                                                       std::optional<std::int64_t> numSpeakers = std::nullopt,
                                                       std::optional<std::int64_t> minSpeakers = std::nullopt,
                                                       std::optional<std::int64_t> maxSpeakers = std::nullopt);
};

}  // namespace quindle::diarization
