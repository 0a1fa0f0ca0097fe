#include "engine/Core/Results/TextUtilities.h"

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "platform/foundation/text/NumberText.h"

#include "platform/foundation/compression/Deflate.h"
#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace quindle::engine {

using platform::text::formatted;

namespace {

constexpr float kSamplesPerSecond = 16000.0f;

float ratioOfBytes(const unsigned char* data, std::size_t size) {
  // Raw DEFLATE at level 5 (see the header).
  try {
    const std::size_t compressed = platform::compression::deflatedSize({data, size}, 5);
    return static_cast<float>(size) / static_cast<float>(compressed);
  } catch (const std::runtime_error& e) {
    Logging::debug(std::string("Compression error: ") + e.what());
    return std::numeric_limits<float>::infinity();
  }
}

template <class Int>
float ratioOfTokens(std::span<const Int> tokens) {
  std::vector<unsigned char> bytes;
  bytes.reserve(tokens.size() * 4);
  for (const Int token : tokens) {
    // Ids outside the 32-bit range never come from a tokenizer; they wrap like any integer conversion.
    const auto word = static_cast<std::uint32_t>(static_cast<std::int64_t>(token));
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(word >> shift));
  }
  return ratioOfBytes(bytes.data(), bytes.size());
}

// A float converted to a 64-bit integer without undefined behaviour: NaN is 0, values beyond the range
// are clamped.
std::int64_t clampedToInt64(float value, bool round) {
  if (std::isnan(value)) return 0;
  const float v = round ? std::round(value) : std::trunc(value);
  if (v >= 9223372036854775808.0f) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

bool isWhitespaceOrNewline(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  return platform::unicode::isSeparator(cp);
}

bool isPunctuation(char32_t cp) { return platform::unicode::isPunctuation(cp); }

}  // namespace

float compressionRatio(std::span<const std::int64_t> tokens) { return ratioOfTokens(tokens); }
float compressionRatio(std::span<const int> tokens) { return ratioOfTokens(tokens); }

float compressionRatio(std::string_view text) {
  if (text.empty()) return std::numeric_limits<float>::infinity();
  return ratioOfBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::vector<std::pair<std::int64_t, std::int64_t>> prepareSeekClips(
    std::int64_t contentFrames, const std::optional<DecodingOptions>& decodeOptions) {
  const DecodingOptions options = decodeOptions.value_or(DecodingOptions());
  std::vector<std::int64_t> points;
  points.reserve(options.clipTimestamps.size() + 1);
  for (const float t : options.clipTimestamps) points.push_back(clampedToInt64(t * kSamplesPerSecond, /*round=*/true));
  if (points.empty()) points.push_back(0);
  if (points.size() % 2 == 1) points.push_back(contentFrames);
  std::vector<std::pair<std::int64_t, std::int64_t>> clips;
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) clips.emplace_back(points[i], points[i + 1]);
  return clips;
}

TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime) {
  TranscriptionSegment moved = segment;
  const std::int64_t offset = clampedToInt64(seekTime * kSamplesPerSecond, /*round=*/false);
  // Saturate rather than overflow: such offsets never come from real audio.
  if (offset > 0 && moved.seek > std::numeric_limits<std::int64_t>::max() - offset) {
    moved.seek = std::numeric_limits<std::int64_t>::max();
  } else if (offset < 0 && moved.seek < std::numeric_limits<std::int64_t>::min() - offset) {
    moved.seek = std::numeric_limits<std::int64_t>::min();
  } else {
    moved.seek += offset;
  }
  moved.start += seekTime;
  moved.end += seekTime;
  if (moved.words) {
    for (auto& word : *moved.words) {
      word.start += seekTime;
      word.end += seekTime;
    }
  }
  return moved;
}

TranscriptionResult mergeTranscriptionResults(const std::vector<std::optional<TranscriptionResult>>& results,
                                              const std::optional<std::vector<WordTiming>>& confirmedWords) {
  TranscriptionResult merged;
  if (confirmedWords) {
    for (const auto& word : *confirmedWords) merged.text += word.word;
  } else {
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i > 0) merged.text += ' ';
      if (results[i]) merged.text += results[i]->text;
    }
  }

  std::vector<const TranscriptionResult*> present;
  for (const auto& r : results) {
    if (r) present.push_back(&*r);
  }
  for (std::size_t r = 0; r < present.size(); ++r) {
    const auto& segments = present[r]->segments;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      TranscriptionSegment s = segments[i];
      s.id = static_cast<std::int64_t>(r + i);
      merged.segments.push_back(std::move(s));
    }
  }
  merged.language = present.empty() ? std::string(Constants::defaultLanguageCode) : present.front()->language;

  TranscriptionTimings& t = merged.timings;
  for (const auto& [name, field] : TranscriptionTimings::fields()) t.*field = 0;
  if (!present.empty()) {
    t.pipelineStart = t.firstTokenTime = std::numeric_limits<double>::infinity();
    t.modelLoading = t.prewarmLoadTime = t.encoderLoadTime = t.decoderLoadTime = t.tokenizerLoadTime =
        -std::numeric_limits<double>::infinity();
  }
  double latestEnd = -std::numeric_limits<double>::infinity();
  for (const auto* r : present) {
    const TranscriptionTimings& s = r->timings;
    t.pipelineStart = std::min(t.pipelineStart, s.pipelineStart);
    t.firstTokenTime = std::min(t.firstTokenTime, s.firstTokenTime);
    t.modelLoading = std::max(t.modelLoading, s.modelLoading);
    t.prewarmLoadTime = std::max(t.prewarmLoadTime, s.prewarmLoadTime);
    t.encoderLoadTime = std::max(t.encoderLoadTime, s.encoderLoadTime);
    t.decoderLoadTime = std::max(t.decoderLoadTime, s.decoderLoadTime);
    t.tokenizerLoadTime = std::max(t.tokenizerLoadTime, s.tokenizerLoadTime);
    for (const auto field : {&TranscriptionTimings::inputAudioSeconds,
                             &TranscriptionTimings::audioLoading,
                             &TranscriptionTimings::audioProcessing,
                             &TranscriptionTimings::logmels,
                             &TranscriptionTimings::encoding,
                             &TranscriptionTimings::prefill,
                             &TranscriptionTimings::decodingInit,
                             &TranscriptionTimings::decodingLoop,
                             &TranscriptionTimings::decodingPredictions,
                             &TranscriptionTimings::decodingFiltering,
                             &TranscriptionTimings::decodingSampling,
                             &TranscriptionTimings::decodingFallback,
                             &TranscriptionTimings::decodingWindowing,
                             &TranscriptionTimings::decodingKvCaching,
                             &TranscriptionTimings::decodingWordTimestamps,
                             &TranscriptionTimings::decodingNonPrediction,
                             &TranscriptionTimings::totalAudioProcessingRuns,
                             &TranscriptionTimings::totalLogmelRuns,
                             &TranscriptionTimings::totalEncodingRuns,
                             &TranscriptionTimings::totalDecodingLoops,
                             &TranscriptionTimings::totalKVUpdateRuns,
                             &TranscriptionTimings::totalTimestampAlignmentRuns,
                             &TranscriptionTimings::totalDecodingFallbacks,
                             &TranscriptionTimings::totalDecodingWindows,
                             &TranscriptionTimings::fullPipeline}) {
      t.*field += s.*field;
    }
    latestEnd = std::max(latestEnd, s.pipelineStart + s.fullPipeline);
  }
  if (!present.empty()) t.fullPipeline = std::min(t.fullPipeline, latestEnd - t.pipelineStart);
  merged.seekTime.reset();
  return merged;
}

std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& a, const std::vector<WordTiming>& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && normalized(a[n].word) == normalized(b[n].word)) ++n;
  return {b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& a, const std::vector<WordTiming>& b) {
  const std::size_t n = findLongestCommonPrefix(a, b).size();
  return {b.begin() + static_cast<std::ptrdiff_t>(n), b.end()};
}

std::string normalized(std::string_view text) {
  const std::u32string cps = platform::utf8::decodeLossy(text);
  std::size_t first = 0;
  std::size_t last = cps.size();
  while (first < last && isWhitespaceOrNewline(cps[first])) ++first;
  while (last > first && isWhitespaceOrNewline(cps[last - 1])) --last;

  std::u32string out;
  out.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    char32_t cp = platform::unicode::toLower(cps[i]);
    if (cp == U'-') cp = U' ';
    if (isPunctuation(cp)) continue;
    if (cp == U' ' && !out.empty() && out.back() == U' ') continue;
    out.push_back(cp);
  }
  return platform::utf8::encode(out);
}

std::string trimmingSpecialTokenCharacters(std::string_view text) {
  const auto first = text.find_first_not_of(Constants::specialTokenCharacters);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(Constants::specialTokenCharacters);
  return std::string(text.substr(first, last - first + 1));
}

float rounded(float value, int places) {
  const float d = std::pow(10.0f, static_cast<float>(places));
  return std::round(value * d) / d;
}

bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment) {
  return std::any_of(segments.begin(), segments.end(),
                     [&](const TranscriptionSegment& s) { return s.start == segment.start; });
}

std::string formatTimeWithPercentage(double seconds, double runs, double totalMilliseconds) {
  const double ms = seconds * 1000.0;
  const double perRun = runs > 0 ? ms / runs : 0.0;
  const double percent = ms / totalMilliseconds * 100.0;
  return formatted("%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", ms, runs, perRun, percent);
}

std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps) {
  std::vector<std::string> lines;
  lines.reserve(segments.size());
  for (const auto& s : segments) {
    if (!withTimestamps) {
      lines.push_back(s.text);
      continue;
    }
    lines.push_back(formatted("[%.2f --> %.2f] ", static_cast<double>(s.start), static_cast<double>(s.end)) + s.text);
  }
  return lines;
}

}  // namespace quindle::engine
