#pragma once
// One speaker turn: who spoke ("S1", "S2", …) from when to when, in seconds of the recording.
// Every constructed segment gets a fresh random id, its identity; the fields are fixed.
#include <string>
#include <utility>
#include <vector>

#include "diarization/Core/Uuid.h"

namespace quindle::diarization {

class TimedSpeakerSegment {
 public:
  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds, float endTimeSeconds,
                      float qualityScore)
      : id_(Uuid::random()),
        speakerId_(std::move(speakerId)),
        embedding_(std::move(embedding)),
        startTimeSeconds_(startTimeSeconds),
        endTimeSeconds_(endTimeSeconds),
        qualityScore_(qualityScore) {}

  [[nodiscard]] const Uuid& id() const noexcept { return id_; }
  [[nodiscard]] const std::string& speakerId() const noexcept { return speakerId_; }
  [[nodiscard]] const std::vector<float>& embedding() const noexcept { return embedding_; }
  [[nodiscard]] float startTimeSeconds() const noexcept { return startTimeSeconds_; }
  [[nodiscard]] float endTimeSeconds() const noexcept { return endTimeSeconds_; }
  [[nodiscard]] float qualityScore() const noexcept { return qualityScore_; }
  [[nodiscard]] float durationSeconds() const noexcept { return endTimeSeconds_ - startTimeSeconds_; }

 private:
  Uuid id_;
  std::string speakerId_;
  std::vector<float> embedding_;
  float startTimeSeconds_;
  float endTimeSeconds_;
  float qualityScore_;
};

}  // namespace quindle::diarization
