// What a transcription produces and reports: the result with its segments and word timings, the
// progress handed to the progress callback after each decoding step, and the facade's coarse state.
//
// Plain values. The JSON forms of `TranscriptionResult`, `TranscriptionSegment` and `WordTiming` are the
// wire format of the engine helper's replies: member names are the field names, absent optionals
// (`seekTime`, `words`) are left out and read as absent when missing or null, everything else is
// required; `tokenLogProbs` maps are objects keyed by token ids written as decimal strings. Encoding
// fails (platform::json::EncodingError) on a non-finite number.
#pragma once

#include "engine/Core/Results/TranscriptionTimings.h"
#include "platform/foundation/json/JsonFwd.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::engine {

struct WordTiming {
  std::string word{};
  std::vector<std::int64_t> tokens{};
  float start = 0;
  float end = 0;
  float probability = 0;

  friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

struct TranscriptionSegment {
  std::int64_t id = 0;
  std::int64_t seek = 0;  // sample offset (16 kHz) of the window the segment was decoded from
  float start = 0;
  float end = 0;
  std::string text{};
  std::vector<std::int64_t> tokens{};
  // Per token, token id -> log-probability. The default is one empty map, not an empty list.
  std::vector<std::map<std::int64_t, float>> tokenLogProbs{{}};
  float temperature = 1.0f;
  float avgLogprob = 0;
  float compressionRatio = 1.0f;
  float noSpeechProb = 0;
  std::optional<std::vector<WordTiming>> words{};

  // Floats compare numerically, so a NaN field makes two segments unequal.
  friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;
};

struct TranscriptionResult {
  std::string text{};
  std::vector<TranscriptionSegment> segments{};
  std::string language{};
  TranscriptionTimings timings{};
  std::optional<float> seekTime{};  // start of the voice-activity chunk that produced the result

  // The words of all segments in segment order; segments without words add nothing.
  [[nodiscard]] std::vector<WordTiming> allWords() const;

  // One debug line per segment: "[Segment i] [start --> end] text".
  void logSegments() const;
  // The timing report (below) as one message at info level.
  void logTimings() const;
  // The multi-line timing report, without a line feed after the last line.
  [[nodiscard]] std::string timingsReport() const;
};

struct TranscriptionProgress {
  TranscriptionTimings timings{};
  std::string text{};
  std::vector<std::int64_t> tokens{};
  std::optional<float> temperature{};
  std::optional<float> avgLogprob{};
  std::optional<float> compressionRatio{};
  std::int64_t windowId = 0;
};

enum class TranscriptionState { convertingAudio, transcribing, finished };

// "Converting Audio", "Transcribing" or "Finished".
[[nodiscard]] std::string_view description(TranscriptionState state) noexcept;

[[nodiscard]] platform::json::Value toJson(const WordTiming& word);
void fromJson(const platform::json::Node& node, WordTiming& word);
[[nodiscard]] platform::json::Value toJson(const TranscriptionSegment& segment);
void fromJson(const platform::json::Node& node, TranscriptionSegment& segment);
[[nodiscard]] platform::json::Value toJson(const TranscriptionResult& result);
void fromJson(const platform::json::Node& node, TranscriptionResult& result);

}  // namespace quindle::engine

template <>
struct std::hash<quindle::engine::WordTiming> {
  std::size_t operator()(const quindle::engine::WordTiming& word) const noexcept;
};

template <>
struct std::hash<quindle::engine::TranscriptionSegment> {
  std::size_t operator()(const quindle::engine::TranscriptionSegment& segment) const noexcept;
};
