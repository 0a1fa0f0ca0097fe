// What the window loop needs after a window is decoded: the window's timed segments with the sample at
// which the next window starts, and, when asked for, word timings aligned from the decoder's
// cross-attention weights. `SegmentSeeker` is the engine's implementation; the configuration may name
// another.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Decoding/DecodingResult.h"
#include "engine/Core/Results/TranscriptionResult.h"
#include "engine/Core/Results/TranscriptionTimings.h"
#include "engine/Core/Tokenizer/WhisperTokenizer.h"
#include "platform/ml/MultiArray.h"

namespace quindle::engine {

// The new absolute seek and the window's segments; absent segments: the window was skipped as silent.
struct SeekPointAndSegments {
  int seek = 0;
  std::optional<std::vector<TranscriptionSegment>> segments;
};

class SegmentSeeking {
 public:
  virtual ~SegmentSeeking() = default;

  // Never fails.
  [[nodiscard]] virtual SeekPointAndSegments findSeekPointAndSegments(
      const DecodingResult& decodingResult, const DecodingOptions& options, int allSegmentsCount, int currentSeek,
      int segmentSize, int sampleRate, int timeToken, int specialToken, const WhisperTokenizer& tokenizer) const = 0;

  // The window's segments with `words` set; throws WhisperError (segmentingFailed).
  [[nodiscard]] virtual std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
      const std::vector<TranscriptionSegment>& segments, const platform::ml::MultiArray& alignmentWeights,
      const WhisperTokenizer& tokenizer, int seek, int segmentSize, const std::string& prependPunctuations,
      const std::string& appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& options,
      const TranscriptionTimings& timings) const = 0;
};

}  // namespace quindle::engine
