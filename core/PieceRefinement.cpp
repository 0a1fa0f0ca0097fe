// The two refinements of a piece that produced text: the density check (a piece whose text is thin
// for its speech is read again in two halves) and the tail re-reading (speech after the last
// recognised segment is read again, at most three times).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/text/Unicode.h"

#include "core/CoreLog.h"
#include "core/HallucinationFilter.h"
#include "core/SonarelTranscriber.h"

namespace quindle::core {

namespace {

constexpr double kDensitySpeechSeconds = 4.0;
constexpr double kDensityCharsPerSecond = 7.0;
constexpr double kDensityGain = 1.15;
constexpr double kTailSpeechSeconds = 0.8;
constexpr int kTailPasses = 3;
constexpr double kSampleRate = 16000.0;

// User-perceived characters (extended grapheme clusters); an ill-formed byte counts as one.
std::size_t characterCount(std::string_view text) { return platform::unicode::graphemeCount(text); }

std::string joinNonEmpty(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

}  // namespace

bool SonarelTranscriber::densityCheck(const PieceWork& work, const std::string& pieceText,
                                      std::vector<TimedUnit>& units, Counters& counters) {
  const double speech = work.piece.speechSeconds;
  const std::size_t before = characterCount(pieceText);
  if (!(speech >= kDensitySpeechSeconds) || static_cast<double>(before) / speech >= kDensityCharsPerSecond)
    return false;

  const std::span<const float> all(work.piece.samples);
  const auto split = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(SpeechChunker::quietestMiddle(all), 0, static_cast<std::ptrdiff_t>(all.size())));
  const auto first = whisperOrEmpty(work.engine, all.first(split), work.options);
  const auto second = whisperOrEmpty(work.engine, all.subspan(split), work.options);
  ++counters.densityChecks;

  const std::size_t after = characterCount(joinNonEmpty(textOf(first), textOf(second)));
  if (!(static_cast<double>(after) > kDensityGain * static_cast<double>(before))) return false;

  char line[128];
  std::snprintf(line, sizeof line, "engine: Dichte-Prüfung piece %d: %zu \u2192 %zu chars", work.index, before, after);
  CoreLog::write(line);
  units = segmentsOf(first, 0);
  const auto rest = segmentsOf(second, static_cast<double>(split) / kSampleRate);
  units.insert(units.end(), rest.begin(), rest.end());
  return true;
}

void SonarelTranscriber::tailRereading(const PieceWork& work, std::vector<engine::TranscriptionResult> latest,
                                       std::vector<TimedUnit>& units, Counters& counters) {
  const std::span<const float> all(work.piece.samples);
  std::size_t tailStart = 0;
  for (int pass = 0; pass < kTailPasses; ++pass) {
    float lastEnd = 0;
    bool any = false;
    for (const auto& result : latest) {
      for (const auto& segment : result.segments) {
        lastEnd = any ? std::max(lastEnd, segment.end) : segment.end;
        any = true;
      }
    }
    // In 32-bit floats, truncated; an end before the tail or past the piece (or not a number) clamps.
    const std::size_t remaining = all.size() - tailStart;
    const float position = lastEnd * 16000.0f;
    std::size_t advance = 0;
    if (position >= static_cast<float>(remaining)) {
      advance = remaining;
    } else if (position > 0) {
      advance = std::min(remaining, static_cast<std::size_t>(position));
    }
    tailStart += advance;

    const std::span<const float> tail = all.subspan(tailStart);
    if (SpeechChunker::speechSeconds(tail, work.piece.threshold) < kTailSpeechSeconds) return;
    ++counters.rereadings;
    auto heard = whisperOrEmpty(work.engine, tail, work.options);
    const std::string text = textOf(heard);
    if (text.empty()) return;
    if (HallucinationFilter::isStockPhrase(text)) {
      CoreLog::write("engine: Nachlese dropped stock phrase: " + text);
      return;
    }
    const auto more = segmentsOf(heard, static_cast<double>(tailStart) / kSampleRate);
    units.insert(units.end(), more.begin(), more.end());
    latest = std::move(heard);
  }
}

}  // namespace quindle::core
