#pragma once
// The outcome of decoding one window at one temperature.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/Core/Decoding/DecodingCache.h"
#include "engine/Core/Decoding/DecodingFallback.h"
#include "engine/Core/Results/TranscriptionTimings.h"

namespace quindle::engine {

struct DecodingResult {
  std::string language;                        // code used or detected
  std::map<std::string, float> languageProbs;  // code -> natural-log probability (0 when given)
  std::vector<int> tokens;
  std::vector<std::map<int, float>> tokenLogProbs;  // per token: token id -> log-probability
  std::string text;
  float avgLogProb = 0;
  float noSpeechProb = 0;
  float temperature = 0;
  float compressionRatio = 0;
  std::optional<DecodingCache> cache;
  std::optional<TranscriptionTimings> timings;
  std::optional<DecodingFallback> fallback;  // absent: no fallback condition was met

  /// Everything empty or zero, nothing optional present.
  [[nodiscard]] static DecodingResult emptyResults() { return {}; }
};

}  // namespace quindle::engine
