#include "engine/Core/Results/TextUtilities.h"

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "platform/foundation/text/NumberText.h"

#include <utf8proc.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quindle::engine {

using platform::text::formatted;

namespace {

constexpr float kSampleRate = 16000.0f;

// Raw DEFLATE at level 5 (see the header): returns the compressed size, or an error text.
std::variant<std::size_t, std::string> deflatedSize(const unsigned char* data, std::size_t size) {
  z_stream stream{};
  if (deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::string("the compressor could not be set up");
  }
  std::size_t total = 0;
  unsigned char buffer[16384];
  stream.next_in = const_cast<unsigned char*>(data);
  std::size_t remaining = size;
  int status = Z_OK;
  do {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(remaining, std::numeric_limits<uInt>::max()));
    stream.avail_in = chunk;
    remaining -= chunk;
    const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        return std::string("the compressor failed");
      }
      total += sizeof buffer - stream.avail_out;
    } while (stream.avail_out == 0);
  } while (remaining > 0);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::string("the compressed stream did not end");
  return total;
}

float ratioOfBytes(const unsigned char* data, std::size_t size) {
  const auto compressed = deflatedSize(data, size);
  if (const auto* error = std::get_if<std::string>(&compressed)) {
    Logging::debug("Compression error: " + *error);
    return std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(size) / static_cast<float>(std::get<std::size_t>(compressed));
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

std::vector<char32_t> decodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes, remaining, &cp);
    if (n <= 0) {
      out.push_back(0xFFFD);
      ++bytes;
      --remaining;
      continue;
    }
    out.push_back(static_cast<char32_t>(cp));
    bytes += n;
    remaining -= n;
  }
  return out;
}

std::string encodeUtf8(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  utf8proc_uint8_t buffer[4];
  for (const char32_t cp : cps) {
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

bool isWhitespaceOrNewline(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

bool isPunctuation(char32_t cp) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category >= UTF8PROC_CATEGORY_PC && category <= UTF8PROC_CATEGORY_PO;
}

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
  for (const float t : options.clipTimestamps) points.push_back(clampedToInt64(t * kSampleRate, /*round=*/true));
  if (points.empty()) points.push_back(0);
  if (points.size() % 2 == 1) points.push_back(contentFrames);
  std::vector<std::pair<std::int64_t, std::int64_t>> clips;
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) clips.emplace_back(points[i], points[i + 1]);
  return clips;
}

TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime) {
  TranscriptionSegment moved = segment;
  const std::int64_t offset = clampedToInt64(seekTime * kSampleRate, /*round=*/false);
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
  const std::vector<char32_t> cps = decodeUtf8(text);
  std::size_t first = 0;
  std::size_t last = cps.size();
  while (first < last && isWhitespaceOrNewline(cps[first])) ++first;
  while (last > first && isWhitespaceOrNewline(cps[last - 1])) --last;

  std::vector<char32_t> out;
  out.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    char32_t cp = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cps[i])));
    if (cp == U'-') cp = U' ';
    if (isPunctuation(cp)) continue;
    if (cp == U' ' && !out.empty() && out.back() == U' ') continue;
    out.push_back(cp);
  }
  return encodeUtf8(out);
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
