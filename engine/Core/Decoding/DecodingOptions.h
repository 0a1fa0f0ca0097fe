// How the recognition pipeline decodes: task, language, sampling and temperature fallback, prompts,
// suppressed tokens, timestamps, thresholds and chunking of long audio.
//
// A plain value. Its JSON form is the wire format between the transcription service and the engine
// helper: member names are the field names (`supressTokens` with one p), the nine optional members are
// left out when absent and read as absent when missing or null, every other member is required.
//
//     DecodingOptions options;                                   // every default
//     DecodingOptions fr({.language = "fr", .wordTimestamps = true});
//     DecodingOptions probe({.usePrefillPrompt = false});        // detectLanguage becomes true
#pragma once

#include "platform/foundation/json/JsonFwd.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::engine {

enum class DecodingTask { transcribe, translate };

inline constexpr std::array<DecodingTask, 2> allDecodingTasks{DecodingTask::transcribe, DecodingTask::translate};

// "transcribe" or "translate".
[[nodiscard]] std::string_view description(DecodingTask task) noexcept;

enum class ChunkingStrategy { none, vad };

inline constexpr std::array<ChunkingStrategy, 2> allChunkingStrategies{ChunkingStrategy::none, ChunkingStrategy::vad};

// "none" or "vad".
[[nodiscard]] std::string_view rawValue(ChunkingStrategy strategy) noexcept;
// The strategy of a text value; any other text gives no value.
[[nodiscard]] std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) noexcept;

struct DecodingOptions {
  // The initialiser's parameters, with its defaults. Two differ from the fields: an absent
  // `detectLanguage` becomes the negation of `usePrefillPrompt`, an absent `supressTokens` the empty list.
  struct Parameters {
    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    std::optional<std::string> language{};
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    std::int64_t temperatureFallbackCount = 5;
    std::int64_t sampleLength = 224;
    std::int64_t topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    std::optional<bool> detectLanguage{};
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp{};
    std::vector<float> clipTimestamps{};
    std::optional<std::vector<std::int64_t>> promptTokens{};
    std::optional<std::vector<std::int64_t>> prefixTokens{};
    bool suppressBlank = false;
    std::optional<std::vector<std::int64_t>> supressTokens{};
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    std::int64_t concurrentWorkerCount = 16;
    std::optional<ChunkingStrategy> chunkingStrategy{};
  };

  DecodingOptions() : DecodingOptions(Parameters{}) {}
  explicit DecodingOptions(const Parameters& p);

  bool verbose{};
  DecodingTask task{};
  std::optional<std::string> language{};
  float temperature{};
  float temperatureIncrementOnFallback{};
  std::int64_t temperatureFallbackCount{};
  std::int64_t sampleLength{};
  std::int64_t topK{};
  bool usePrefillPrompt{};
  bool usePrefillCache{};
  bool detectLanguage{};
  bool skipSpecialTokens{};
  bool withoutTimestamps{};
  bool wordTimestamps{};
  std::optional<float> maxInitialTimestamp{};
  std::vector<float> clipTimestamps{};
  std::optional<std::vector<std::int64_t>> promptTokens{};
  std::optional<std::vector<std::int64_t>> prefixTokens{};
  bool suppressBlank{};
  std::vector<std::int64_t> supressTokens{};
  // An absent threshold switches its test off; it is never replaced by a default at decision time.
  std::optional<float> compressionRatioThreshold{};
  std::optional<float> logProbThreshold{};
  std::optional<float> firstTokenLogProbThreshold{};
  std::optional<float> noSpeechThreshold{};
  std::int64_t concurrentWorkerCount{};
  std::optional<ChunkingStrategy> chunkingStrategy{};

  friend bool operator==(const DecodingOptions&, const DecodingOptions&) = default;
};

// JSON coding (wire format above). Decoding throws platform::json::DecodingError naming the member.
[[nodiscard]] platform::json::Value toJson(const DecodingOptions& options);
void fromJson(const platform::json::Node& node, DecodingOptions& options);

}  // namespace quindle::engine

namespace quindle::platform::json {

// `task` is an object with exactly one member named after the case, whose value is an empty object.
template <>
struct Codec<engine::DecodingTask> {
  static Value encode(engine::DecodingTask task);
  static engine::DecodingTask decode(const Node& node);
};

// `chunkingStrategy` is its text value.
template <>
struct Codec<engine::ChunkingStrategy> {
  static Value encode(engine::ChunkingStrategy strategy);
  static engine::ChunkingStrategy decode(const Node& node);
};

}  // namespace quindle::platform::json
