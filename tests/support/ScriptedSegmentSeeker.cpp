/*
 * Stands in for the seeker by logging the arguments of each call and then letting a script answer,
 * if one is set. Without scripts, a window becomes one segment and the seek moves past it, while
 * word timestamps hand the segments back as they came. The logs are mutable because the interface
 * methods are const.
 */
#include "tests/support/ScriptedSegmentSeeker.h"

namespace quindle::testsupport {

using namespace engine;

TranscriptionSegment ScriptedSegmentSeeker::wholeWindow(const SeekCall& call, const DecodingResult& result) {
  TranscriptionSegment segment;
  segment.id = call.allSegmentsCount;
  segment.seek = call.currentSeek;
  // Seek and size are in samples, so dividing by the rate gives seconds: seek 16000 and size 32000
  // at 16000 Hz give a segment from 1 s to 3 s.
  segment.start = static_cast<float>(call.currentSeek) / static_cast<float>(call.sampleRate);
  segment.end = static_cast<float>(call.currentSeek + call.segmentSize) / static_cast<float>(call.sampleRate);
  segment.text = result.text;
  segment.tokens.assign(result.tokens.begin(), result.tokens.end());
  segment.temperature = result.temperature;
  return segment;
}

SeekPointAndSegments ScriptedSegmentSeeker::findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                                     const DecodingOptions&, int allSegmentsCount,
                                                                     int currentSeek, int segmentSize, int sampleRate,
                                                                     int timeToken, int specialToken,
                                                                     const WhisperTokenizer&) const {
  SeekCall call{allSegmentsCount, currentSeek, segmentSize, sampleRate, timeToken, specialToken, decodingResult.tokens};
  // Logged before the script runs, so a call whose script throws is still on record.
  seekCalls.push_back(call);
  if (seekScript) return seekScript(call, decodingResult);
  return {currentSeek + segmentSize, std::vector<TranscriptionSegment>{wholeWindow(call, decodingResult)}};
}

std::optional<std::vector<TranscriptionSegment>> ScriptedSegmentSeeker::addWordTimestamps(
    const std::vector<TranscriptionSegment>& segments, const platform::ml::MultiArray& alignmentWeights,
    const WhisperTokenizer&, int seek, int segmentSize, const std::string& prependPunctuations,
    const std::string& appendPunctuations, float lastSpeechTimestamp, const DecodingOptions&,
    const TranscriptionTimings&) const {
  // Of the alignment weights only the shape is kept, not the values.
  WordTimestampCall call{segments,           alignmentWeights.shape(), seek, segmentSize, prependPunctuations,
                         appendPunctuations, lastSpeechTimestamp};
  wordCalls.push_back(call);
  if (wordScript) return wordScript(call);
  // Returning the input rather than nullopt gives the caller a present result.
  return segments;
}

}  // namespace quindle::testsupport
