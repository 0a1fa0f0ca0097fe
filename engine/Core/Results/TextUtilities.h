// Free operations on texts and results used by the decoding loop, the window loop, chunked and
// batched transcription and the stream transcriber: compression ratio, seek clips, moving and merging
// results, word-sequence comparison, and the text forms used in logs. All are reentrant.
#pragma once

#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Results/TranscriptionResult.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quindle::engine {

// Input bytes over compressed bytes, where the tokens are laid out as 4-byte little-endian integers and
// compressed as a raw DEFLATE stream (no zlib header or checksum) at level 5. Repetitive text compresses
// well, and the fallback decision compares this with its threshold (2.4 by default), so the framing is
// part of the contract. Never fails: a compression failure gives plus infinity and a debug line.
[[nodiscard]] float compressionRatio(std::span<const std::int64_t> tokens);
[[nodiscard]] float compressionRatio(std::span<const int> tokens);
// The same over a text's UTF-8 bytes; the empty text gives plus infinity.
[[nodiscard]] float compressionRatio(std::string_view text);

// Sample ranges (16 kHz) of the clips to transcribe: each clip time times 16000, rounded half away from
// zero; no times means [0]; an odd count gets `contentFrames` appended; then paired in order. Nothing is
// clamped or ordered. A time that is not finite, or whose position does not fit 64 bits, is clamped to
// the nearest representable position (NaN to 0).
[[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> prepareSeekClips(
    std::int64_t contentFrames, const std::optional<DecodingOptions>& decodeOptions);

// A copy of the segment moved later by `seekTime` seconds: seek by the truncated sample offset, start,
// end and every word's start and end by the time.
[[nodiscard]] TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);

// Joins the results of several pieces of audio (absent entries stand for failed pieces). The text is the
// confirmed words joined without separator when they are given, else the results' texts joined by
// single blanks (an absent entry adds an empty text); segment ids become the result's index among the
// present results plus the segment's index; timings are merged field by field.
[[nodiscard]] TranscriptionResult mergeTranscriptionResults(
    const std::vector<std::optional<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);

// The words of `b` up to the first position where the normalised words of `a` and `b` differ.
[[nodiscard]] std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& a,
                                                              const std::vector<WordTiming>& b);
// `b` without as many leading words as the common prefix has.
[[nodiscard]] std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& a,
                                                                 const std::vector<WordTiming>& b);

// The comparison form of a text: trimmed of white space, lower-cased, "-" turned into a blank,
// punctuation removed, runs of blanks collapsed. Invalid UTF-8 bytes become U+FFFD.
[[nodiscard]] std::string normalized(std::string_view text);

// The text without the characters "<", "|", ">" at either end: "<|en|>" gives "en".
[[nodiscard]] std::string trimmingSpecialTokenCharacters(std::string_view text);

// The value rounded half away from zero to `places` decimal places (32-bit arithmetic).
[[nodiscard]] float rounded(float value, int places);

// Whether the list holds a segment with exactly the same start time.
[[nodiscard]] bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

// Per-item outcomes with each error replaced by an absent entry, order kept.
template <class T>
[[nodiscard]] std::vector<std::optional<T>> toOptionalArrays(
    const std::vector<std::variant<T, std::exception_ptr>>& outcomes) {
  std::vector<std::optional<T>> out;
  out.reserve(outcomes.size());
  for (const auto& outcome : outcomes) {
    if (const T* value = std::get_if<T>(&outcome)) {
      out.emplace_back(*value);
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

// One line of the timing report: milliseconds, runs, milliseconds per run (0 when runs is not
// positive) and the share of the whole pipeline in percent.
[[nodiscard]] std::string formatTimeWithPercentage(double seconds, double runs, double totalMilliseconds);

// One line per segment: "[start --> end] text" with timestamps, else the text alone.
[[nodiscard]] std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                      bool withTimestamps = true);

}  // namespace quindle::engine
