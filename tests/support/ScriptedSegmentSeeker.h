// A segment seeker for window-loop tests: answers from scripts and records every call with its
// arguments. The default cuts each window into one segment holding the result's tokens and moves the
// seek to the end of the window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/Core/Text/SegmentSeeking.h"

namespace quindle::testsupport {

struct SeekCall {
  int allSegmentsCount = 0;
  int currentSeek = 0;
  int segmentSize = 0;
  int sampleRate = 0;
  int timeToken = 0;
  int specialToken = 0;
  std::vector<int> tokens;  // of the decoding result
};

struct WordTimestampCall {
  std::vector<engine::TranscriptionSegment> segments;
  std::vector<int> alignmentShape;
  int seek = 0;
  int segmentSize = 0;
  std::string prependPunctuations;
  std::string appendPunctuations;
  float lastSpeechTimestamp = 0;
};

class ScriptedSegmentSeeker final : public engine::SegmentSeeking {
 public:
  std::function<engine::SeekPointAndSegments(const SeekCall&, const engine::DecodingResult&)> seekScript;
  std::function<std::optional<std::vector<engine::TranscriptionSegment>>(const WordTimestampCall&)> wordScript;

  mutable std::vector<SeekCall> seekCalls;
  mutable std::vector<WordTimestampCall> wordCalls;

  [[nodiscard]] engine::SeekPointAndSegments findSeekPointAndSegments(
      const engine::DecodingResult& decodingResult, const engine::DecodingOptions& options, int allSegmentsCount,
      int currentSeek, int segmentSize, int sampleRate, int timeToken, int specialToken,
      const engine::WhisperTokenizer& tokenizer) const override;

  [[nodiscard]] std::optional<std::vector<engine::TranscriptionSegment>> addWordTimestamps(
      const std::vector<engine::TranscriptionSegment>& segments, const platform::ml::MultiArray& alignmentWeights,
      const engine::WhisperTokenizer& tokenizer, int seek, int segmentSize, const std::string& prependPunctuations,
      const std::string& appendPunctuations, float lastSpeechTimestamp, const engine::DecodingOptions& options,
      const engine::TranscriptionTimings& timings) const override;

  // One segment over the whole window with the result's tokens and text.
  [[nodiscard]] static engine::TranscriptionSegment wholeWindow(const SeekCall& call,
                                                                const engine::DecodingResult& result);
};

}  // namespace quindle::testsupport
