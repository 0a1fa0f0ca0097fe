#include "engine/Core/Text/SegmentSeeker.h"

#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Models/ModelUtilities.h"
#include "platform/ml/Float16.h"

namespace quindle::engine {

namespace unicode = platform::unicode;
namespace utf8 = platform::utf8;
namespace {

using platform::ml::DataType;
using platform::ml::Float16;
using platform::ml::MultiArray;

// Seconds per timestamp token and per encoder frame; both are the same 20 ms step.
constexpr float kSecondsPerStep = 0.02f;
constexpr int kDefaultLastFrame = 1500;
constexpr float kMedianCap = 0.7f;
constexpr float kBoundaryTolerance = 0.5f;
constexpr float kSeekSampleRate = 16000.0f;

// Float-to-int conversion is undefined past the int range; a decoder gone astray can emit token ids
// far beyond the timestamp range, so the sample arithmetic saturates instead.
int saturatingInt(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<int>::min();
  constexpr double hi = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(std::trunc(value), lo, hi));
}

int saturatingAdd(int a, int b) { return saturatingInt(static_cast<double>(a) + static_cast<double>(b)); }

std::string textOf(std::span<const int> tokens, bool skipSpecialTokens, const WhisperTokenizer& tokenizer) {
  if (!skipSpecialTokens) return tokenizer.decode(tokens);
  const auto specialBegin = tokenizer.specialTokens().specialTokenBegin;
  std::vector<int> kept;
  kept.reserve(tokens.size());
  for (int t : tokens) {
    if (t < specialBegin) kept.push_back(t);
  }
  return tokenizer.decode(kept);
}

bool hasText(std::span<const int> tokens, const WhisperTokenizer& tokenizer) {
  const std::string text = textOf(tokens, true, tokenizer);
  return text.find_first_not_of(" \t\n\r") != std::string::npos;
}

// The window's fields shared by all of its segments, and the cutting of token ranges into segments.
struct SegmentMaker {
  const DecodingResult& result;
  const DecodingOptions& options;
  const WhisperTokenizer& tokenizer;
  std::int64_t firstId;
  int seek;

  struct Piece {
    std::size_t begin, end;
    float start, finish;
    bool spoken;
  };
  std::vector<Piece> pieces{};

  [[nodiscard]] bool spoken(std::size_t begin, std::size_t end) const {
    return hasText(std::span<const int>(result.tokens.data() + begin, end - begin), tokenizer);
  }
  void add(std::size_t begin, std::size_t end, float start, float finish, bool isSpoken) {
    pieces.push_back({begin, end, start, finish, isSpoken});
  }

  // A range without words becomes no segment of its own: its tokens join the spoken segment before it
  // (or, at the head of the window, the one after it), so that the segments still hold every token of
  // the window in order, as the word alignment reads them, while their times stay those of their words.
  std::vector<TranscriptionSegment> segments() const {
    std::vector<Piece> kept;
    std::optional<std::size_t> pendingBegin;
    for (const auto& piece : pieces) {
      if (!piece.spoken) {
        if (kept.empty()) {
          if (!pendingBegin) pendingBegin = piece.begin;
        } else {
          kept.back().end = piece.end;
        }
        continue;
      }
      kept.push_back(piece);
      if (pendingBegin) kept.back().begin = *pendingBegin;
      pendingBegin.reset();
    }
    std::vector<TranscriptionSegment> out;
    out.reserve(kept.size());
    for (const auto& piece : kept) out.push_back(make(out.size(), piece));
    return out;
  }

  TranscriptionSegment make(std::size_t index, const Piece& piece) const {
    TranscriptionSegment segment;
    segment.id = firstId + static_cast<std::int64_t>(index);
    segment.seek = seek;
    segment.start = piece.start;
    segment.end = piece.finish;
    const std::span<const int> tokens(result.tokens.data() + piece.begin, piece.end - piece.begin);
    segment.text = textOf(tokens, options.skipSpecialTokens, tokenizer);
    segment.tokens.assign(tokens.begin(), tokens.end());
    // Kept parallel to the tokens even when the decoder gave fewer entries: a missing one stays empty.
    segment.tokenLogProbs.assign(tokens.size(), {});
    for (std::size_t i = piece.begin; i < piece.end && i < result.tokenLogProbs.size(); ++i) {
      for (const auto& [id, logProb] : result.tokenLogProbs[i])
        segment.tokenLogProbs[i - piece.begin].emplace(id, logProb);
    }
    segment.temperature = result.temperature;
    segment.avgLogprob = result.avgLogProb;
    segment.compressionRatio = result.compressionRatio;
    segment.noSpeechProb = result.noSpeechProb;
    return segment;
  }
};

bool isSilent(const DecodingResult& result, const DecodingOptions& options) {
  if (!options.noSpeechThreshold || !(result.noSpeechProb > *options.noSpeechThreshold)) return false;
  return !options.logProbThreshold || !(result.avgLogProb > *options.logProbThreshold);
}

// --- word timestamps -------------------------------------------------------------------------------

bool isBlank(char32_t c) { return c == U'\t' || unicode::category(c) == unicode::Category::Zs; }

std::u32string codePoints(std::string_view text) { return utf8::decodeLossy(text); }

std::string trimmedBlanks(std::string_view text) {
  const std::u32string cps = codePoints(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && isBlank(cps[begin])) ++begin;
  while (end > begin && isBlank(cps[end - 1])) --end;
  return utf8::encode(std::u32string_view(cps).substr(begin, end - begin));
}

bool startsWithBlank(std::string_view text) {
  const std::u32string cps = codePoints(text);
  return !cps.empty() && isBlank(cps.front());
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool isSentenceEnd(const std::string& word) {
  static constexpr std::string_view kMarks[] = {".", "\u3002", "!", "\uFF01", "?", "\uFF1F"};
  return std::find(std::begin(kMarks), std::end(kMarks), word) != std::end(kMarks);
}

WordTiming joined(const WordTiming& first, const WordTiming& second, const WordTiming& timesFrom) {
  WordTiming word = timesFrom;
  word.word = first.word + second.word;
  word.tokens = first.tokens;
  word.tokens.insert(word.tokens.end(), second.tokens.begin(), second.tokens.end());
  return word;
}

// Two decimals, halves away from zero.
float rounded(float x) { return std::round(x * 100.0f) / 100.0f; }

struct Durations {
  float median = 0;  // capped
  float max = 0;
};

Durations wordDurations(const std::vector<WordTiming>& words) {
  std::vector<float> positive;
  positive.reserve(words.size());
  for (const auto& w : words) {
    const float d = w.end - w.start;
    if (d > 0) positive.push_back(d);
  }
  if (positive.empty()) return {};
  std::sort(positive.begin(), positive.end());
  const float median = positive[positive.size() / 2];
  return {std::min(median, kMedianCap), median < kMedianCap ? 2.0f * median : 2.0f * kMedianCap};
}

// Long words next to a sentence end are mostly silence the alignment gave to the mark or to the word after it.
void dampLongWords(std::vector<WordTiming>& words, float maxDuration) {
  for (std::size_t j = 1; j < words.size(); ++j) {
    WordTiming& w = words[j];
    if (!(w.end - w.start > maxDuration)) continue;
    if (isSentenceEnd(w.word)) {
      w.end = w.start + maxDuration;
    } else if (isSentenceEnd(words[j - 1].word)) {
      w.start = w.end - maxDuration;
    }
  }
}

// Reads element (row, column) of a 2-D array of any element type as a 64-bit float.
class MatrixReader {
 public:
  explicit MatrixReader(const MultiArray& m) : array_(m), rowStride_(m.strides()[0]), columnStride_(m.strides()[1]) {}

  // Fills `out` with row `row`; `out` holds exactly one entry per column.
  void readRow(int row, std::span<double> out) const {
    const std::int64_t base = row * rowStride_;
    const auto n = static_cast<std::int64_t>(out.size());
    switch (array_.dataType()) {
      case DataType::float16: {
        const Float16* p = array_.data<const Float16>() + base;
        for (std::int64_t j = 0; j < n; ++j) out[static_cast<std::size_t>(j)] = p[j * columnStride_].toFloat();
        break;
      }
      case DataType::float32: {
        const float* p = array_.data<const float>() + base;
        for (std::int64_t j = 0; j < n; ++j) out[static_cast<std::size_t>(j)] = p[j * columnStride_];
        break;
      }
      case DataType::int32: {
        const std::int32_t* p = array_.data<const std::int32_t>() + base;
        for (std::int64_t j = 0; j < n; ++j) out[static_cast<std::size_t>(j)] = p[j * columnStride_];
        break;
      }
      case DataType::float64: {
        const double* p = array_.data<const double>() + base;
        for (std::int64_t j = 0; j < n; ++j) out[static_cast<std::size_t>(j)] = p[j * columnStride_];
        break;
      }
    }
  }

 private:
  const MultiArray& array_;
  std::int64_t rowStride_;
  std::int64_t columnStride_;
};

std::string shapeText(const std::vector<int>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// The first `rows` rows of `weights` (rows of its last dimension) as a new contiguous [rows, frames] array.
MultiArray windowRows(const MultiArray& weights, int rows, int frames) {
  MultiArray matrix = initMLMultiArray(std::vector<int>{rows, frames}, weights.dataType(), Float16(0.0f));
  const std::int64_t columnStride = weights.strides().back();
  for (int r = 0; r < rows; ++r) {
    const std::int64_t source = weights.offsetOfLinear(static_cast<std::int64_t>(r) * frames);
    const std::int64_t target = static_cast<std::int64_t>(r) * frames;
    if (weights.dataType() == DataType::float16) {
      const Float16* from = weights.data<const Float16>() + source;
      Float16* to = matrix.data<Float16>() + target;
      for (int j = 0; j < frames; ++j) to[j] = from[j * columnStride];
    } else {
      for (int j = 0; j < frames; ++j)
        matrix.setValueAtOffset(target + j, weights.valueAtOffset(source + j * columnStride));
    }
  }
  return matrix;
}

}  // namespace

SeekPointAndSegments SegmentSeeker::findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                             const DecodingOptions& options, int allSegmentsCount,
                                                             int currentSeek, int segmentSize, int sampleRate,
                                                             int timeToken, int /*specialToken*/,
                                                             const WhisperTokenizer& tokenizer) const {
  if (isSilent(decodingResult, options)) return {saturatingAdd(currentSeek, segmentSize), std::nullopt};

  const std::vector<int>& tokens = decodingResult.tokens;
  const std::size_t n = tokens.size();
  const auto isTimestamp = [&](std::size_t i) { return tokens[i] >= timeToken; };

  const bool threeOrMore = n >= 3;
  const bool singleTimestampEnding = threeOrMore && !isTimestamp(n - 3) && isTimestamp(n - 2) && !isTimestamp(n - 1);
  const bool noTimestampEnding = threeOrMore && !isTimestamp(n - 3) && !isTimestamp(n - 2) && !isTimestamp(n - 1);

  std::vector<std::size_t> sliceEnds;
  for (std::size_t i = 1; i < n; ++i) {
    if (isTimestamp(i - 1) && isTimestamp(i)) sliceEnds.push_back(i);
  }

  const float timeOffset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
  // The audio this window holds ends here; the decoder may name times past it (into the padding of the
  // last window), but no segment may.
  const float windowEnd = timeOffset + static_cast<float>(std::max(segmentSize, 0)) / static_cast<float>(sampleRate);
  const auto stepsToSeconds = [&](int token) { return static_cast<float>(token - timeToken) * kSecondsPerStep; };
  const auto specialBegin = tokenizer.specialTokens().specialTokenBegin;
  SegmentMaker maker{decodingResult, options, tokenizer, allSegmentsCount, currentSeek};

  // One range of tokens as a segment: it starts at a timestamp that opens it (the first, when no text
  // comes before it in the range) and ends at the last other timestamp, which closes it. Without an
  // opening timestamp it starts where the one before it ended; without a closing one its speech runs to
  // the window's end. Times never go back, never leave the window, and never end before they start.
  float previousEnd = timeOffset;
  const auto cut = [&](std::size_t begin, std::size_t end) {
    if (!maker.spoken(begin, end)) {
      maker.add(begin, end, previousEnd, previousEnd, false);
      return;
    }
    std::optional<int> opening, closing;
    bool textSeen = false;
    for (std::size_t i = begin; i < end; ++i) {
      if (isTimestamp(i)) {
        if (!textSeen && !opening) {
          opening = tokens[i];
        } else {
          closing = tokens[i];
        }
      } else if (tokens[i] < specialBegin) {
        textSeen = true;
      }
    }
    float start = opening ? timeOffset + stepsToSeconds(*opening) : previousEnd;
    float finish = closing ? timeOffset + stepsToSeconds(*closing) : windowEnd;
    start = std::clamp(std::max(start, previousEnd), timeOffset, windowEnd);
    finish = std::clamp(finish, start, windowEnd);
    maker.add(begin, end, start, finish, true);
    previousEnd = finish;
  };

  if (sliceEnds.empty()) {
    cut(0, n);
    return {saturatingAdd(currentSeek, segmentSize), maker.segments()};
  }

  if (singleTimestampEnding) {
    sliceEnds.push_back(n - 1);
  } else if (noTimestampEnding) {
    sliceEnds.push_back(n);
  }

  std::size_t lastSliceStart = 0;
  for (const std::size_t sliceEnd : sliceEnds) {
    cut(lastSliceStart, sliceEnd);
    lastSliceStart = sliceEnd;
  }

  int advance = segmentSize;
  if (!noTimestampEnding) {
    const int lastTimestamp = singleTimestampEnding ? tokens[lastSliceStart - 1] : tokens[lastSliceStart];
    // Multiplied in this order in 32-bit float and truncated: some whole step counts land one sample short.
    const float samples = stepsToSeconds(lastTimestamp) * static_cast<float>(sampleRate);
    // Never past the audio the window held, nor back before its start.
    advance = std::clamp(saturatingInt(samples), 0, std::max(segmentSize, 0));
  }
  return {saturatingAdd(currentSeek, advance), maker.segments()};
}

std::optional<std::vector<TranscriptionSegment>> SegmentSeeker::addWordTimestamps(
    const std::vector<TranscriptionSegment>& segments, const MultiArray& alignmentWeights,
    const WhisperTokenizer& tokenizer, int seek, int /*segmentSize*/, const std::string& prependPunctuations,
    const std::string& appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& /*options*/,
    const TranscriptionTimings& timings) const {
  std::vector<int> alignTokens;
  std::vector<float> alignLogProbs;
  for (const auto& segment : segments) {
    for (std::size_t k = 0; k < segment.tokens.size(); ++k) {
      const std::int64_t token = segment.tokens[k];
      alignTokens.push_back(static_cast<int>(token));
      // One entry per token keeps the log-probabilities in step with the tokens they belong to.
      float logProb = std::numeric_limits<float>::quiet_NaN();
      if (k < segment.tokenLogProbs.size()) {
        const auto found = segment.tokenLogProbs[k].find(token);
        if (found != segment.tokenLogProbs[k].end()) logProb = found->second;
      }
      alignLogProbs.push_back(logProb);
    }
  }

  std::vector<TranscriptionSegment> out = segments;
  if (alignTokens.empty()) {
    for (auto& segment : out) segment.words = std::vector<WordTiming>{};
    return out;
  }

  const std::vector<int>& shape = alignmentWeights.shape();
  if (shape.empty()) throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
  const int frames = shape.back();
  if (frames < 1) throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
  const auto tokenCount = static_cast<int>(alignTokens.size());
  const std::int64_t rows = alignmentWeights.count() / frames;
  if (rows < tokenCount) {
    throw WhisperError::segmentingFailed("Alignment weights have " + std::to_string(rows) + " rows for " +
                                         std::to_string(tokenCount) + " tokens");
  }

  const MultiArray matrix = windowRows(alignmentWeights, tokenCount, frames);
  Logging::debug("Alignment weights shape: " + shapeText(matrix.shape()));

  std::vector<WordTiming> alignment = findAlignment(alignTokens, matrix, alignLogProbs, tokenizer, timings);
  const Durations durations = wordDurations(alignment);
  if (durations.max > 0) dampLongWords(alignment, durations.max);
  const std::vector<WordTiming> merged = mergePunctuations(alignment, prependPunctuations, appendPunctuations);

  const auto specialBegin = tokenizer.specialTokens().specialTokenBegin;
  const float seekSeconds = static_cast<float>(seek) / kSeekSampleRate;
  const float m = durations.median;
  const float maxDuration = durations.max;
  float lastSpeech = lastSpeechTimestamp;
  std::size_t cursor = 0;

  for (auto& segment : out) {
    const auto textTokenCount = static_cast<std::size_t>(
        std::count_if(segment.tokens.begin(), segment.tokens.end(), [&](std::int64_t t) { return t < specialBegin; }));

    std::vector<WordTiming> words;
    std::size_t saved = 0;
    while (cursor < merged.size() && saved < textTokenCount) {
      const WordTiming& timing = merged[cursor++];
      std::vector<std::int64_t> textTokens;
      for (std::int64_t t : timing.tokens) {
        if (t < specialBegin) textTokens.push_back(t);
      }
      if (textTokens.empty()) continue;
      saved += textTokens.size();
      words.push_back({timing.word, std::move(textTokens), rounded(seekSeconds + timing.start),
                       rounded(seekSeconds + timing.end), rounded(timing.probability)});
    }

    if (!words.empty()) {
      const float s0 = words.front().start;
      const float e0 = words.front().end;
      const float sl = words.back().start;
      const float el = words.back().end;
      const bool twoOrMore = words.size() >= 2;
      const float s1 = twoOrMore ? words[1].start : 0.0f;
      const float e1 = twoOrMore ? words[1].end : 0.0f;

      // A first word that starts right after a long pause and runs long has swallowed the pause.
      if (e0 - lastSpeech > 4.0f * m && (e0 - s0 > maxDuration || (twoOrMore && e1 - s0 > 2.0f * maxDuration))) {
        if (twoOrMore && e1 - s1 > maxDuration) {
          const float boundary = std::max(e1 - maxDuration, e1 * 0.5f);
          words[0].end = boundary;
          words[1].start = boundary;
        }
        words[0].start = std::max(e0 - maxDuration, lastSpeech);
      }

      if (segment.start < e0 && s0 < segment.start - kBoundaryTolerance) {
        words[0].start = std::max(0.0f, std::min(e0 - m, segment.start));
      } else {
        segment.start = s0;
      }

      if (sl < segment.end && segment.end + kBoundaryTolerance < el) {
        words.back().end = std::max(sl + m, segment.end);
        lastSpeech = segment.end;
      } else {
        segment.end = el;
        lastSpeech = el;
      }
    }
    segment.words = std::move(words);
  }
  return out;
}

std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<int>& wordTokenIds,
                                                     const MultiArray& alignmentWeights,
                                                     const std::vector<float>& tokenLogProbs,
                                                     const WhisperTokenizer& tokenizer,
                                                     const TranscriptionTimings& /*timings*/) const {
  const AlignmentPath path = dynamicTimeWarping(alignmentWeights);
  const WordTokens split = tokenizer.splitToWordTokens(wordTokenIds);
  if (split.words.size() < 2) return {};

  // A time index of -1 (a step along the grid's edge) would give a time before the window; it means frame 0.
  const auto seconds = [](int frame) { return static_cast<float>(std::max(frame, 0)) * kSecondsPerStep; };
  std::vector<float> startTimes{0.0f};
  std::vector<float> endTimes;
  for (std::size_t p = 1; p < path.textIndices.size(); ++p) {
    if (path.textIndices[p] == path.textIndices[p - 1]) continue;
    const float t = seconds(path.timeIndices[p]);
    startTimes.push_back(t);
    endTimes.push_back(t);
  }
  endTimes.push_back(path.timeIndices.empty() ? static_cast<float>(kDefaultLastFrame) * kSecondsPerStep
                                              : seconds(path.timeIndices.back()));

  std::vector<WordTiming> words;
  words.reserve(split.words.size());
  std::size_t preceding = 0;
  for (std::size_t i = 0; i < split.words.size(); ++i) {
    const std::vector<int>& ids = split.wordTokens[i];
    const std::size_t count = ids.size();
    if (count == 0) continue;
    const std::size_t lastToken = preceding + count - 1;
    if (preceding >= startTimes.size() || lastToken >= endTimes.size()) {
      throw WhisperError::segmentingFailed("Alignment matrix has " + std::to_string(alignmentWeights.shape()[0]) +
                                           " rows for " + std::to_string(wordTokenIds.size()) + " tokens");
    }
    // Entries the decoder did not give are left out of the average rather than counted as certain.
    float sum = 0.0f;
    std::size_t known = 0;
    for (std::size_t k = preceding; k <= lastToken && k < tokenLogProbs.size(); ++k) {
      if (std::isnan(tokenLogProbs[k])) continue;
      sum += tokenLogProbs[k];
      ++known;
    }
    // Base 10 although the log-probabilities are natural logarithms: the reported word probabilities
    // are on this scale.
    const float probability = known == 0 ? 0.0f : std::pow(10.0f, sum / static_cast<float>(known));
    WordTiming word;
    word.word = split.words[i];
    word.tokens.assign(ids.begin(), ids.end());
    word.start = startTimes[preceding];
    word.end = endTimes[lastToken];
    word.probability = probability;
    words.push_back(std::move(word));
    preceding += count;
  }
  return words;
}

AlignmentPath SegmentSeeker::dynamicTimeWarping(const MultiArray& matrix) const {
  const std::vector<int>& shape = matrix.shape();
  if (shape.size() != 2 || shape[0] < 1 || shape[1] < 1) {
    throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
  }
  const int rows = shape[0];
  const int columns = shape[1];
  const auto width = static_cast<std::size_t>(columns) + 1;

  // Only the previous row of costs is needed; the moves are kept for the whole grid.
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> previous(width, inf);
  std::vector<double> current(width, inf);
  std::vector<double> weights(static_cast<std::size_t>(columns));
  TraceMatrix trace{rows + 1, columns + 1, std::vector<std::int8_t>((static_cast<std::size_t>(rows) + 1) * width, -1)};
  std::fill_n(trace.cells.begin() + 1, columns, std::int8_t{2});
  for (int i = 1; i <= rows; ++i) trace.cells[static_cast<std::size_t>(i) * width] = 1;
  previous[0] = 0.0;

  const MatrixReader reader(matrix);
  for (int i = 1; i <= rows; ++i) {
    reader.readRow(i - 1, weights);
    std::int8_t* moves = trace.cells.data() + static_cast<std::size_t>(i) * width;
    current[0] = inf;
    for (std::size_t j = 1; j < width; ++j) {
      const double v = weights[j - 1];
      const double d = previous[j - 1] - v;
      const double u = previous[j] - v;
      const double l = current[j - 1] - v;
      if (d < u && d < l) {
        current[j] = d;
        moves[j] = 0;
      } else if (u < d && u < l) {
        current[j] = u;
        moves[j] = 1;
      } else {
        current[j] = l;
        moves[j] = 2;
      }
    }
    std::swap(previous, current);
  }
  return backtrace(trace);
}

AlignmentPath SegmentSeeker::backtrace(const TraceMatrix& trace) const {
  AlignmentPath path;
  if (trace.rows < 1 || trace.columns < 1 ||
      trace.cells.size() < static_cast<std::size_t>(trace.rows) * static_cast<std::size_t>(trace.columns)) {
    return path;
  }
  int i = trace.rows - 1;
  int j = trace.columns - 1;
  path.textIndices.reserve(static_cast<std::size_t>(i + j));
  path.timeIndices.reserve(static_cast<std::size_t>(i + j));
  while (i > 0 || j > 0) {
    path.textIndices.push_back(i - 1);
    path.timeIndices.push_back(j - 1);
    const std::int8_t move = trace.at(i, j);
    if (i == 0) {
      --j;
    } else if (j == 0) {
      --i;
    } else if (move == 1) {
      --i;
    } else if (move == 2) {
      --j;
    } else {
      --i;
      --j;
    }
  }
  std::reverse(path.textIndices.begin(), path.textIndices.end());
  std::reverse(path.timeIndices.begin(), path.timeIndices.end());
  return path;
}

std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment,
                                                         std::string_view prepended, std::string_view appended) const {
  if (alignment.empty()) return {};

  // Each merge extends the entry that already holds the earlier words, so a run of marks joins whole and
  // no word is lost; the first word stays, since nothing before it could carry it.
  std::vector<WordTiming> kept;
  kept.reserve(alignment.size());
  kept.push_back(alignment.front());
  for (std::size_t k = 1; k < alignment.size(); ++k) {
    const WordTiming& prev = alignment[k - 1];
    const WordTiming& cur = alignment[k];
    const bool opensNext =
        !prev.word.empty() && startsWithBlank(prev.word) && contains(prepended, trimmedBlanks(prev.word));
    if (opensNext) {
      kept.back() = joined(kept.back(), cur, cur);
    } else {
      kept.push_back(cur);
    }
  }

  std::vector<WordTiming> result;
  result.reserve(kept.size());
  result.push_back(kept.front());
  for (std::size_t k = 1; k < kept.size(); ++k) {
    const WordTiming& prev = kept[k - 1];
    const WordTiming& cur = kept[k];
    const bool closesPrevious = !prev.word.ends_with(' ') && contains(appended, trimmedBlanks(cur.word));
    if (closesPrevious) {
      result.back() = joined(result.back(), cur, result.back());
    } else {
      result.push_back(cur);
    }
  }
  return result;
}

}  // namespace quindle::engine
