#pragma once
// Whether one decoding try of a window must be thrown away and the window decoded again at the next
// temperature, and why.
#include <optional>
#include <string>

#include "engine/Core/Decoding/DecodingOptions.h"

namespace quindle::engine {

struct DecodingFallback {
  bool needsFallback = false;
  // "firstTokenLogProbThreshold", "silence", "compressionRatioThreshold" or "logProbThreshold" when made
  // by `make`; free text otherwise.
  std::string fallbackReason;

  /// The first test that holds decides, in this order: the first token's log-probability was too low
  /// (fallback); no-speech probability above its threshold (no fallback: the try stands as silence);
  /// compression ratio above its threshold (fallback); average log-probability below its threshold
  /// (fallback). An absent threshold skips its test and NaN never passes one; absent when none holds.
  [[nodiscard]] static std::optional<DecodingFallback> make(const DecodingOptions& options,
                                                            bool isFirstTokenLogProbTooLow, float noSpeechProb,
                                                            float compressionRatio, float avgLogProb);
};

}  // namespace quindle::engine
