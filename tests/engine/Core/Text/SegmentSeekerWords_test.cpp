// Word timings: time warping, word probabilities, duration damping, punctuation and segment boundaries.
#include "engine/Core/Text/SegmentSeeker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/WhisperError.h"

namespace quindle::engine {
namespace {

using platform::ml::DataType;
using platform::ml::MultiArray;

// Timestamp tokens begin at this id and advance 0.02 s per id, so text() turns kT0 + 75 into
// <|1.50|>. In the window tests below kT0 itself serves as the opening token of a segment.
constexpr int kT0 = 50364;
// Marks in the first list join the word after them, marks in the second the word before. The
// straight quotes are in both lists, so the blank in front of a mark matters: without one, an
// opening mark is left alone.
constexpr const char* kPrepend = "\"'\u201c\u00bf([{-";
constexpr const char* kAppend = "\"'.\u3002,\uff0c!\uff01?\uff1f:\uff1a\u201d)]}\u3001";

// A tokenizer with a handful of texts whose word split follows the engine's rule for spaced scripts:
// a special token, a text starting with a space, or a lone punctuation mark starts a word; anything else
// continues the previous one.
class WordsTokenizer final : public WhisperTokenizer {
 public:
  static constexpr int kA = 101, kB = 102, kC = 103, kD = 104, kE = 105, kF = 106;
  static constexpr int kHel = 110, kLo = 111, kHelloNoSpace = 112;
  static constexpr int kStop = 120, kQuestion = 121, kComma = 122;

  std::vector<std::string> tokenize(std::string_view) const override { return {}; }
  std::vector<int> encode(std::string_view) const override { return {}; }
  std::string decode(std::span<const int> tokens) const override {
    std::string out;
    for (int t : tokens) out += text(t);
    return out;
  }
  std::optional<int> convertTokenToId(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> convertIdToToken(int id) const override { return text(id); }
  std::optional<std::string> bosToken() const override { return std::nullopt; }
  std::optional<int> bosTokenId() const override { return std::nullopt; }
  std::optional<std::string> eosToken() const override { return std::nullopt; }
  std::optional<int> eosTokenId() const override { return std::nullopt; }
  std::optional<std::string> unknownToken() const override { return std::nullopt; }
  std::optional<int> unknownTokenId() const override { return std::nullopt; }
  const SpecialTokens& specialTokens() const override { return special_; }
  const std::set<int>& allLanguageTokens() const override { return languages_; }

  // Returns two parallel lists: words[i] is the text of the ids in wordTokens[i]. The ids 110,
  // 111, 120 give " hello" with {110, 111} and "." with {120}. The check for an empty list comes
  // first because a continuation is appended to back(), which needs a word to exist; so even a
  // text like "lo" starts a word when it leads.
  WordTokens splitToWordTokens(std::span<const int> ids) const override {
    WordTokens out;
    for (int id : ids) {
      const std::string t = text(id);
      const bool starts = out.words.empty() || id >= special_.specialTokenBegin || t.starts_with(' ') || t == "." ||
                          t == "?" || t == ",";
      if (starts) {
        out.words.push_back(t);
        out.wordTokens.push_back({id});
      } else {
        out.words.back() += t;
        out.wordTokens.back().push_back(id);
      }
    }
    return out;
  }

  // Never fails: a timestamp id is formatted from its distance to kT0, a listed id gives its text,
  // and any other id gives the same placeholder. The seconds are steps / 50 and the hundredths
  // twice the remainder, so 130 steps read <|2.60|>.
  static std::string text(int id) {
    static const std::map<int, std::string> texts = {{kA, " a"},     {kB, " b"},       {kC, " c"},
                                                     {kD, " d"},     {kE, " e"},       {kF, " f"},
                                                     {kHel, " hel"}, {kLo, "lo"},      {kHelloNoSpace, "Hello"},
                                                     {kStop, "."},   {kQuestion, "?"}, {kComma, ","}};
    if (id >= kT0) {
      const int steps = id - kT0;
      char buf[24];
      std::snprintf(buf, sizeof buf, "<|%d.%02d|>", steps / 50, (steps % 50) * 2);
      return buf;
    }
    const auto found = texts.find(id);
    return found == texts.end() ? "<|special|>" : found->second;
  }

 private:
  SpecialTokens special_{};
  std::set<int> languages_{};
};

const WordsTokenizer& tok() {
  static const WordsTokenizer t;
  return t;
}

// Takes the width from the first row and the flat offset from the length of the current one, so
// there must be at least one row and all rows must be equally long.
MultiArray matrixOf(const std::vector<std::vector<float>>& rows, DataType type = DataType::float32) {
  MultiArray m({static_cast<int>(rows.size()), static_cast<int>(rows[0].size())}, type);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      m.setValue(static_cast<std::int64_t>(i * rows[i].size() + j), rows[i][j]);
  }
  return m;
}

// Token k owns frames [entries[k], entries[k + 1]) (the last one up to `frames`); owned cells weigh 1,
// the rest -1, so the best path enters each token exactly at its first frame with no ties.
MultiArray blockWeights(const std::vector<int>& entries, int frames, DataType type = DataType::float16) {
  const auto n = static_cast<int>(entries.size());
  MultiArray m({n, frames}, type);
  // With entries {0, 10, 35} and 60 frames, token 0 owns frames 0 to 9, token 1 frames 10 to 34
  // and token 2 frames 35 to 59. The entries must ascend, because each one also ends the token
  // before it.
  for (int k = 0; k < n; ++k) {
    const int from = entries[static_cast<std::size_t>(k)];
    const int to = k + 1 < n ? entries[static_cast<std::size_t>(k) + 1] : frames;
    for (int j = 0; j < frames; ++j)
      m.setValue(static_cast<std::int64_t>(k) * frames + j, j >= from && j < to ? 1.0 : -1.0);
  }
  return m;
}

// Builds one log-probability map per token, keyed by the token's own id. Tokens beyond the end of
// `logProbs` get -0.05, so tests that don't look at probabilities can leave the list out.
TranscriptionSegment segmentOf(std::vector<std::int64_t> tokens, float start, float end,
                               std::vector<float> logProbs = {}) {
  TranscriptionSegment s;
  s.tokens = std::move(tokens);
  s.start = start;
  s.end = end;
  s.tokenLogProbs.clear();
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    s.tokenLogProbs.push_back({{s.tokens[i], i < logProbs.size() ? logProbs[i] : -0.05f}});
  }
  return s;
}

// Runs the whole word pass on one window. `seek` is the window's start in samples, `lastSpeech` a
// time in seconds. A missing result is recorded as a failure and becomes an empty list, so a
// caller that indexes the result relies on the value being there.
std::vector<TranscriptionSegment> addWords(const std::vector<TranscriptionSegment>& segments, const MultiArray& weights,
                                           float lastSpeech = 0.0f, int seek = 0, const std::string& prepend = kPrepend,
                                           const std::string& append = kAppend) {
  auto out = SegmentSeeker().addWordTimestamps(segments, weights, tok(), seek, 480000, prepend, append, lastSpeech,
                                               DecodingOptions{}, TranscriptionTimings{});
  EXPECT_TRUE(out.has_value());
  return out.value_or(std::vector<TranscriptionSegment>{});
}

WordTiming word(std::string text, std::vector<std::int64_t> tokens, float start, float end, float probability = 0.9f) {
  return {std::move(text), std::move(tokens), start, end, probability};
}

std::vector<std::string> textsOf(const std::vector<WordTiming>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.word);
  return out;
}

// Checks both the error case and the exact message, since several different checks raise the same
// case. Returning normally is a failure too. An exception of another type is not caught here and
// ends the calling test.
void expectSegmentingFailed(const auto& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e.errorCase(), WhisperError::Case::segmentingFailed);
    EXPECT_EQ(e.message(), message);
  }
}

// --- time warping ------------------------------------------------------------------------------------

TEST(SegmentSeekerWarping, FollowsLargeWeightsAndBreaksTiesToTheLeft) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> matrix;
    std::vector<int> text;
    std::vector<int> time;
  };
  // In "diagonal" the three moves into the last cell tie, so the path comes from the left, (2,1);
  // there the upper move is strictly better, then the left one wins another tie. Read forwards
  // that is (0,0) (1,0) (1,1) (2,1) (2,2), five steps instead of three. In "all equal" a path of
  // six cells collects the most weight, and the ties to the left push all downward moves into
  // frame 0.
  const Case cases[] = {
      {"diagonal", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 1, 2, 2}, {0, 0, 1, 1, 2}},
      {"all equal", {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, {0, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 2, 3}},
      {"one token", {{0.3f, 0.1f, 0.9f, 0.2f, 0.5f}}, {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}},
      {"one frame", {{0.5f}, {0.2f}, {0.7f}}, {0, 1, 2}, {0, 0, 0}},
      // The diagonal and upper moves tie at the last cell, so the path reaches it from the left.
      {"late second token", {{1, 1, 1, 0}, {0, 0, 0, 1}}, {0, 0, 0, 1, 1}, {0, 1, 2, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path must not depend on how the weights are stored, so each matrix is warped in all
    // three element types.
    for (const DataType type : {DataType::float16, DataType::float32, DataType::float64}) {
      const AlignmentPath path = SegmentSeeker().dynamicTimeWarping(matrixOf(c.matrix, type));
      EXPECT_EQ(path.textIndices, c.text);
      EXPECT_EQ(path.timeIndices, c.time);
    }
  }
}

TEST(SegmentSeekerWarping, ReadsThroughStrides) {
  // The transpose of a 3 × 2 row-major block, seen as 2 × 3 through its strides.
  auto storage = std::make_shared<std::vector<float>>(std::vector<float>{1, 0, 0, 0, 0, 1});
  const MultiArray view = MultiArray::wrap(storage->data(), {2, 3}, {1, 2}, DataType::float32, storage);
  const AlignmentPath path = SegmentSeeker().dynamicTimeWarping(view);
  const AlignmentPath want = SegmentSeeker().dynamicTimeWarping(matrixOf({{1, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(path.textIndices, want.textIndices);
  EXPECT_EQ(path.timeIndices, want.timeIndices);
}

TEST(SegmentSeekerWarping, RejectsMatricesThatAreNotTokensByFrames) {
  // Two shapes have the wrong number of dimensions, one or three; the other two are proper
  // matrices with no rows or no columns, which leave no cell to start a path from.
  const std::vector<std::vector<int>> shapes = {{5}, {1, 3, 3}, {0, 5}, {3, 0}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.size());
    expectSegmentingFailed([&] { (void)SegmentSeeker().dynamicTimeWarping(MultiArray(shape, DataType::float16)); },
                           "Invalid alignment matrix shape");
  }
  expectSegmentingFailed([] { (void)SegmentSeeker().dynamicTimeWarping(MultiArray()); },
                         "Invalid alignment matrix shape");
}

TEST(SegmentSeekerWarping, BacktraceOfDamagedMovesStaysOnTheGrid) {
  // Unset and unknown moves everywhere, even on the edges, where a move would leave the grid.
  TraceMatrix trace{3, 4, std::vector<std::int8_t>(12, -1)};
  trace.cells[1] = 1;  // up, from the first row
  trace.cells[4] = 2;  // left, from the first column
  trace.cells[11] = 7;
  // The path reports each trace cell with both indices lowered by one. It starts at cell (2,3),
  // whose move 7 is unknown and is taken as a diagonal, as is the -1 at (1,2). Cell (0,1) asks to
  // go up from the first row; the walk ends there instead, which gives (1,2), (0,1) and (-1,0),
  // listed in forward order.
  const AlignmentPath path = SegmentSeeker().backtrace(trace);
  EXPECT_EQ(path.textIndices, (std::vector<int>{-1, 0, 1}));
  EXPECT_EQ(path.timeIndices, (std::vector<int>{0, 1, 2}));
  // A trace without cells gives an empty path, also when its stated size of 2 × 2 promises some:
  // the cells must be counted before the first one is read.
  EXPECT_TRUE(SegmentSeeker().backtrace(TraceMatrix{}).textIndices.empty());
  EXPECT_TRUE(SegmentSeeker().backtrace(TraceMatrix{2, 2, {}}).textIndices.empty());
}

// --- alignment ---------------------------------------------------------------------------------------

TEST(SegmentSeekerAlignment, WordSpansComeFromTheJumpsOfThePath) {
  using W = WordsTokenizer;
  const auto words = SegmentSeeker().findAlignment({W::kA, W::kB, W::kC}, matrixOf({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
                                                   {-0.1f, -0.2f, -0.3f}, tok(), {});
  ASSERT_EQ(words.size(), 3u);
  // The path is the one of the "diagonal" case: tokens 0 1 1 2 2 at frames 0 0 1 1 2. A token
  // starts at the frame where the path first reaches it, here 0, 0 and 1, and ends where the next
  // one starts; the last ends at the final frame, 2. At 0.02 s a frame the first word has no
  // length at all.
  const float want[][2] = {{0.0f, 0.0f}, {0.0f, 0.02f}, {0.02f, 0.04f}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(words[i].start, want[i][0]) << i;
    EXPECT_FLOAT_EQ(words[i].end, want[i][1]) << i;
  }
  EXPECT_EQ(words[1].word, " b");
  EXPECT_EQ(words[1].tokens, (std::vector<std::int64_t>{W::kB}));
}

TEST(SegmentSeekerAlignment, BlockWeightsGiveTheirFrameSpans) {
  using W = WordsTokenizer;
  const auto words =
      SegmentSeeker().findAlignment({W::kA, W::kB, W::kC}, blockWeights({0, 10, 35}, 60), {0, 0, 0}, tok(), {});
  ASSERT_EQ(words.size(), 3u);
  // Token 1 enters at frame 10 and token 2 at frame 35, so the boundaries are 10 × 0.02 = 0.2 s
  // and 35 × 0.02 = 0.7 s. Neighbouring words share a boundary, with no gap between them.
  EXPECT_FLOAT_EQ(words[0].end, 0.2f);
  EXPECT_FLOAT_EQ(words[1].start, 0.2f);
  EXPECT_FLOAT_EQ(words[1].end, 0.7f);
  EXPECT_FLOAT_EQ(words[2].start, 0.7f);
  EXPECT_FLOAT_EQ(words[2].end, 1.18f);  // the last frame index, 59
}

TEST(SegmentSeekerAlignment, ProbabilityIsTenToTheMeanLogProbability) {
  using W = WordsTokenizer;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> logProbs;
    float want;  // of the word " hel" + "lo"
  };
  // The mean runs over the values that are there: -0.1 and -0.3 give 10^-0.2 = 0.631, while a NaN
  // or an entry past the end of the list is left out of both sum and count. With nothing left the
  // probability is 0, not the 1 that a mean of 0 would give.
  const Case cases[] = {
      {"both given", {-0.5f, -0.1f, -0.3f}, std::pow(10.0f, -0.2f)},
      {"one missing", {-0.5f, nan, -0.3f}, std::pow(10.0f, -0.3f)},
      {"none given", {-0.5f, nan, nan}, 0.0f},
      {"list too short", {-0.5f, -0.1f}, std::pow(10.0f, -0.1f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto words =
        SegmentSeeker().findAlignment({W::kA, W::kHel, W::kLo}, blockWeights({0, 5, 10}, 20), c.logProbs, tok(), {});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1].word, " hello");
    EXPECT_NEAR(words[1].probability, c.want, 1e-6);
    EXPECT_NEAR(words[0].probability, std::pow(10.0f, -0.5f), 1e-6);
  }
}

// The two tokens form the single word " hello". The count that matters is that of words, not of
// tokens, and one word alone gives an empty list rather than an error.
TEST(SegmentSeekerAlignment, OneWordGetsNoTimings) {
  using W = WordsTokenizer;
  EXPECT_TRUE(
      SegmentSeeker().findAlignment({W::kHel, W::kLo}, blockWeights({0, 5}, 10), {-0.1f, -0.1f}, tok(), {}).empty());
}

TEST(SegmentSeekerAlignment, MoreTokensThanRowsFailsInsteadOfReadingPastTheTimes) {
  using W = WordsTokenizer;
  expectSegmentingFailed(
      [] {
        (void)SegmentSeeker().findAlignment({W::kA, W::kB, W::kC}, blockWeights({0, 5}, 10), {0, 0, 0}, tok(), {});
      },
      "Alignment matrix has 2 rows for 3 tokens");
}

// --- punctuation -------------------------------------------------------------------------------------

TEST(SegmentSeekerPunctuation, JoinsMarksToTheirWords) {
  struct Case {
    const char* name;
    std::vector<WordTiming> in;
    std::vector<WordTiming> want;
  };
  // A joined word keeps the times and probability of the real word, not of the mark: " (" at 1 to
  // 2 with 0.5 before " hello" at 2 to 3 with 0.7 becomes one word at 2 to 3 with 0.7. Texts and
  // token ids are concatenated in reading order. The comparison with `want` covers every field, so
  // a time stretched over the mark would show.
  const Case cases[] = {
      {"opening mark with a blank",
       {word("say", {1}, 0, 1), word(" (", {2}, 1, 2, 0.5f), word(" hello", {3}, 2, 3, 0.7f)},
       {word("say", {1}, 0, 1), word(" ( hello", {2, 3}, 2, 3, 0.7f)}},
      {"closing mark",
       {word(" hello", {1}, 0, 1, 0.8f), word(",", {2}, 1, 2, 0.2f)},
       {word(" hello,", {1, 2}, 0, 1, 0.8f)}},
      {"word ending in a space keeps its mark apart",
       {word("hello ", {1}, 0, 1), word(",", {2}, 1, 2)},
       {word("hello ", {1}, 0, 1), word(",", {2}, 1, 2)}},
      {"opening mark without a blank stays",
       {word(" say", {1}, 0, 1), word("(", {2}, 1, 2), word("hello", {3}, 2, 3)},
       {word(" say", {1}, 0, 1), word("(", {2}, 1, 2), word("hello", {3}, 2, 3)}},
      {"tab and no-break space count as blanks",
       {word("\t\"", {1}, 0, 1), word("\u00a0[", {2}, 1, 2), word("x", {3}, 2, 3)},
       {word("\t\"\u00a0[x", {1, 2, 3}, 2, 3)}},
      // Runs of marks join whole: no word is lost to a later merge.
      {"two closing marks",
       {word("Hi", {1}, 0, 1, 0.6f), word(".", {2}, 1, 2), word("!", {3}, 2, 3)},
       {word("Hi.!", {1, 2, 3}, 0, 1, 0.6f)}},
      {"two opening marks",
       {word(" say", {1}, 0, 1), word(" \"", {2}, 1, 2), word(" (", {3}, 2, 3), word("hi", {4}, 3, 4)},
       {word(" say", {1}, 0, 1), word(" \" (hi", {2, 3, 4}, 3, 4)}},
      // The first word has nothing before it to join, so it is kept rather than dropped.
      {"first word an opening mark with a blank",
       {word(" (", {1}, 0, 1), word("hello", {2}, 1, 2)},
       {word(" (hello", {1, 2}, 1, 2)}},
      {"first word an opening mark without a blank",
       {word("\"", {1}, 0, 1), word(" hello", {2}, 1, 2)},
       {word("\"", {1}, 0, 1), word(" hello", {2}, 1, 2)}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SegmentSeeker().mergePunctuations(c.in, kPrepend, kAppend), c.want);
  }
}

// --- word timestamps ---------------------------------------------------------------------------------

using W = WordsTokenizer;

TEST(SegmentSeekerWords, DampsLongWordsNextToSentenceEnds) {
  // Durations 0.2 0.3 0.4 2.0 0.5 0.3 2.0 0.28: the median (element 4 of 8) is 0.4, so at most 0.8 s.
  const std::vector<std::int64_t> tokens = {W::kA, W::kB, W::kC, W::kStop, W::kD, W::kQuestion, W::kE, W::kF};
  // The empty mark lists keep "." and "?" as words of their own. With the usual lists they would
  // join " c" and " d", and there would be six words with other durations.
  const auto out = addWords({segmentOf(tokens, 0.0f, 6.0f)}, blockWeights({0, 10, 25, 45, 145, 170, 185, 285}, 300),
                            0.0f, 0, "", "");
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].words.has_value());
  const auto& words = *out[0].words;
  ASSERT_EQ(words.size(), 8u);
  EXPECT_FLOAT_EQ(words[3].start, 0.9f);
  EXPECT_FLOAT_EQ(words[3].end, 1.7f);    // the full stop: 0.9 + 0.8
  // Only the long word is shortened and its neighbours stay put, so a silence from 1.7 to 2.9 s
  // opens up. A long mark loses its end; a long word after a mark loses its start, which keeps it
  // next to the word that follows.
  EXPECT_FLOAT_EQ(words[4].start, 2.9f);  // untouched, 0.5 s
  EXPECT_FLOAT_EQ(words[6].start, 4.9f);  // after the question mark: 5.7 - 0.8
  EXPECT_FLOAT_EQ(words[6].end, 5.7f);
  EXPECT_FLOAT_EQ(out[0].start, 0.0f);
  EXPECT_FLOAT_EQ(out[0].end, 5.98f);
}

TEST(SegmentSeekerWords, MedianIsCappedAndFirstWordIsNeverDamped) {
  {
    SCOPED_TRACE("durations 0.9, 1.5, 1.0: median 1.0, at most 1.4 s");
    // The limit is twice the median, and the median counts as 0.7 at most, so the 1.5 s full stop
    // is cut to 0.9 + 1.4 = 2.3 s. Without the cap the limit would be 2.0 s and the word would
    // stay whole.
    const auto out =
        addWords({segmentOf({W::kA, W::kStop, W::kB}, 0.0f, 3.4f)}, blockWeights({0, 45, 120}, 171), 0.0f, 0, "", "");
    const auto& words = *out[0].words;
    ASSERT_EQ(words.size(), 3u);
    EXPECT_FLOAT_EQ(words[1].start, 0.9f);
    EXPECT_FLOAT_EQ(words[1].end, 2.3f);
  }
  {
    SCOPED_TRACE("a long full stop first");
    // Durations 2.0, 0.2 and 0.2 give a limit of 0.4 s, which the full stop far exceeds, yet it
    // stays whole as the first word. The last speech at 2.0 s, the word's own end, leaves no pause
    // before it that could shorten it for the other reason tested below.
    const auto out =
        addWords({segmentOf({W::kStop, W::kA, W::kB}, 0.0f, 2.4f)}, blockWeights({0, 100, 110}, 121), 2.0f, 0, "", "");
    const auto& words = *out[0].words;
    ASSERT_EQ(words.size(), 3u);
    EXPECT_FLOAT_EQ(words[0].start, 0.0f);
    EXPECT_FLOAT_EQ(words[0].end, 2.0f);
  }
}

TEST(SegmentSeekerWords, TimesAreAbsoluteAndRoundedHalfAwayFromZero) {
  // Two tokens of one word: mean log-probability -0.2, so 10^-0.2 = 0.631 is stored as 0.63.
  const auto seek = [](int samples) {
    // The logarithm makes the stored probability of " a" come back as 0.8765, which rounds to
    // 0.88. " hel" and "lo" own frames 10 to 29 together, so their word spans 0.2 to 0.6 s of the
    // window.
    return addWords({segmentOf({W::kA, W::kHel, W::kLo, W::kB}, 0.0f, 1.0f, {std::log10(0.8765f), -0.1f, -0.3f, 0.0f})},
                    blockWeights({0, 10, 20, 30}, 50), 0.0f, samples);
  };
  // 480000 samples at 16000 a second put the window at 30 s, which is added to every word time:
  // 0.2 to 0.6 becomes 30.2 to 30.6.
  const auto later = seek(480000);
  const auto& words = *later[0].words;
  ASSERT_EQ(words.size(), 3u);
  EXPECT_FLOAT_EQ(words[0].start, 30.0f);
  EXPECT_FLOAT_EQ(words[1].start, 30.2f);
  EXPECT_FLOAT_EQ(words[1].end, 30.6f);
  EXPECT_FLOAT_EQ(words[1].probability, 0.63f);
  EXPECT_FLOAT_EQ(words[0].probability, 0.88f);
  EXPECT_EQ(words[1].word, " hello");
  EXPECT_EQ(words[1].tokens, (std::vector<std::int64_t>{W::kHel, W::kLo}));

  // 2000 samples are exactly 0.125 s: half a hundredth rounds up, not to even.
  const auto halfway = seek(2000);
  EXPECT_FLOAT_EQ((*halfway[0].words)[0].start, 0.13f);
}

TEST(SegmentSeekerWords, SegmentBoundariesFollowTheWords) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> tokens;
    std::vector<int> entries;
    int frames;
    float segmentStart, segmentEnd, lastSpeech;
    float wantSegmentStart, wantSegmentEnd, wantFirstStart, wantLastEnd;
  };
  // The opening timestamp still counts when the median is taken: its 1.2 s join 1.3, 0.5 and 0.5,
  // and element 2 of the sorted four is 1.2. A first word 0.8 s early is cut to 2.5 - 0.7 = 1.8
  // and the segment keeps its start; one only 0.2 s early moves the segment instead. At the end,
  // 0.6 s too long gives 2.5 + 0.7 = 3.2 for the word, while 0.4 s moves the segment. The last
  // speech is never before the first word's end, so no pause interferes.
  const Case cases[] = {
      // Words 1.2-2.5, 2.5-3.0, 3.0-3.5 after an opening timestamp; median 1.2 capped to 0.7.
      {"first word starts well before the segment",
       {kT0, W::kA, W::kB, W::kC},
       {0, 60, 125, 150},
       176,
       2.0f,
       3.5f,
       2.5f,
       2.0f,
       3.5f,
       1.8f,
       3.5f},
      {"first word starts a little before",
       {kT0, W::kA, W::kB, W::kC},
       {0, 90, 125, 150},
       176,
       2.0f,
       3.5f,
       2.5f,
       1.8f,
       3.5f,
       1.8f,
       3.5f},
      // Words 1.0-2.5, 2.5-3.5; median 1.0 capped to 0.7.
      {"last word runs well past the segment",
       {kT0, W::kA, W::kB},
       {0, 50, 125},
       176,
       1.0f,
       2.9f,
       10.0f,
       1.0f,
       2.9f,
       1.0f,
       3.2f},
      {"segment end moves to the last word",
       {kT0, W::kA, W::kB},
       {0, 50, 125},
       176,
       1.0f,
       3.1f,
       10.0f,
       1.0f,
       3.5f,
       1.0f,
       3.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out =
        addWords({segmentOf(c.tokens, c.segmentStart, c.segmentEnd)}, blockWeights(c.entries, c.frames), c.lastSpeech);
    ASSERT_EQ(out.size(), 1u);
    const auto& words = *out[0].words;
    // The opening timestamp has a row in the weights but yields no word in the result.
    ASSERT_EQ(words.size(), c.tokens.size() - 1);
    EXPECT_FLOAT_EQ(out[0].start, c.wantSegmentStart);
    EXPECT_FLOAT_EQ(out[0].end, c.wantSegmentEnd);
    EXPECT_FLOAT_EQ(words.front().start, c.wantFirstStart);
    EXPECT_FLOAT_EQ(words.back().end, c.wantLastEnd);
  }
}

TEST(SegmentSeekerWords, LongFirstWordAfterAPauseLosesThePause) {
  {
    SCOPED_TRACE("first word alone too long");
    // Words 2.0-5.0, 5.0-5.2, 5.2-5.5, 5.5-5.9, 5.9-6.4; median 0.5, at most 1.0 s.
    const auto out = addWords({segmentOf({kT0, W::kA, W::kB, W::kC, W::kD, W::kE}, 0.0f, 6.4f)},
                              blockWeights({0, 100, 250, 260, 275, 295}, 321), 0.0f);
    const auto& words = *out[0].words;
    ASSERT_EQ(words.size(), 5u);
    // The word ends 5.0 s after the last speech, at 0, and is 3.0 s long against a limit of 1.0 s,
    // so only its last second stays: 5.0 - 1.0 = 4.0. Its end and the next word don't move.
    EXPECT_FLOAT_EQ(words[0].start, 4.0f);
    EXPECT_FLOAT_EQ(words[0].end, 5.0f);
    EXPECT_FLOAT_EQ(words[1].start, 5.0f);
    EXPECT_FLOAT_EQ(out[0].start, 2.0f);  // from the word as aligned
  }
  {
    SCOPED_TRACE("second word long too");
    // Words 2.0-5.0, 5.0-6.6, 6.6-6.8; median 2.0 capped to 0.7, at most 1.4 s.
    const auto out =
        addWords({segmentOf({kT0, W::kA, W::kB, W::kC}, 0.0f, 6.8f)}, blockWeights({0, 100, 250, 330}, 341), 0.0f);
    const auto& words = *out[0].words;
    ASSERT_EQ(words.size(), 3u);
    // The second word, 1.6 s long, is over the limit as well, so the shared boundary moves to 6.6
    // - 1.4 = 5.2. The first start is still counted from the aligned end, 5.0 - 1.4 = 3.6, not
    // from the moved one, so the first word lasts 1.6 s.
    EXPECT_FLOAT_EQ(words[0].start, 3.6f);
    EXPECT_FLOAT_EQ(words[0].end, 5.2f);
    EXPECT_FLOAT_EQ(words[1].start, 5.2f);
    EXPECT_FLOAT_EQ(words[1].end, 6.6f);
  }
  {
    SCOPED_TRACE("no pause before it");
    // These are the weights of the first block, but the last speech is now at 4.0 s, just 1.0 s
    // before the first word ends. That is too short to count as a pause, and the 3.0 s word keeps
    // its start.
    const auto out = addWords({segmentOf({kT0, W::kA, W::kB, W::kC, W::kD, W::kE}, 0.0f, 6.4f)},
                              blockWeights({0, 100, 250, 260, 275, 295}, 321), 4.0f);
    EXPECT_FLOAT_EQ((*out[0].words)[0].start, 2.0f);
  }
}

TEST(SegmentSeekerWords, SegmentsShareTheWordsByTextTokens) {
  const int t1 = kT0 + 50;
  const int t2 = kT0 + 100;
  const std::vector<TranscriptionSegment> segments = {segmentOf({kT0, W::kA, W::kB, t1}, 0.0f, 1.0f),
                                                      segmentOf({t1, W::kC, W::kComma, t2}, 1.0f, 2.0f)};
  // The weights need a row for each of the eight tokens of both segments, timestamps included, in
  // window order. The words are then dealt out by counting text tokens: two go to the first
  // segment, and " c," with its two tokens goes to the second.
  const auto out = addWords(segments, blockWeights({0, 10, 25, 50, 55, 60, 80, 95}, 101));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(textsOf(*out[0].words), (std::vector<std::string>{" a", " b"}));
  EXPECT_EQ(textsOf(*out[1].words), (std::vector<std::string>{" c,"}));
  EXPECT_EQ((*out[1].words)[0].tokens, (std::vector<std::int64_t>{W::kC, W::kComma}));
  EXPECT_EQ(out[0].tokens, segments[0].tokens);
  EXPECT_EQ(out[1].text, segments[1].text);
}

// A single word gets no alignment, so the segment ends up with a word list that is present but
// empty, and its own times stay as they were instead of being taken from words.
TEST(SegmentSeekerWords, WindowOfOneWordKeepsItsSegments) {
  const std::vector<TranscriptionSegment> segments = {segmentOf({W::kHelloNoSpace}, 0.5f, 1.5f)};
  const auto out = addWords(segments, blockWeights({0}, 30));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].words.has_value());
  EXPECT_TRUE(out[0].words->empty());
  EXPECT_FLOAT_EQ(out[0].start, 0.5f);
  EXPECT_FLOAT_EQ(out[0].end, 1.5f);
}

TEST(SegmentSeekerWords, RowsComeFromTheLeadingDimensionsOfTheWeights) {
  // The decoder's weights hold more rows than the window has tokens, with a leading batch dimension.
  const MultiArray exact = blockWeights({0, 10, 25}, 40);
  MultiArray padded({1, 5, 40}, DataType::float16);
  // Both arrays have 40 columns, so flat index i means the same row and frame in each, and the
  // first 120 values fill rows 0 to 2. The two rows left over are set to 1.0, the weight of an
  // owned cell, so that reading them would disturb the alignment.
  for (std::int64_t i = 0; i < exact.count(); ++i) padded.setValue(i, exact.value(i));
  for (std::int64_t i = exact.count(); i < padded.count(); ++i) padded.setValue(i, 1.0);
  const std::vector<TranscriptionSegment> segments = {segmentOf({W::kA, W::kB, W::kC}, 0.0f, 1.0f)};
  EXPECT_EQ(addWords(segments, padded), addWords(segments, exact));
}

TEST(SegmentSeekerWords, LogsTheShapeOfTheWindowRows) {
  std::vector<std::string> lines;
  Logging& log = Logging::shared();
  const auto level = log.logLevel();
  // The logger is shared by the whole process and this callback writes to a local vector by
  // reference. Both the level and the callback are therefore put back before the test ends.
  log.setLoggingCallback([&](const std::string& line) { lines.push_back(line); });
  log.setLogLevel(Logging::LogLevel::debug);
  MultiArray padded({1, 5, 40}, DataType::float16);
  (void)addWords({segmentOf({W::kA, W::kB, W::kC}, 0.0f, 1.0f)}, padded);
  log.setLogLevel(level);
  log.setLoggingCallback({});
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Alignment weights shape: [3, 40]"), lines.end());
}

TEST(SegmentSeekerWords, BadWeightsFailAsSegmentingErrors) {
  const std::vector<TranscriptionSegment> segments = {segmentOf({W::kA, W::kB, W::kC}, 0.0f, 1.0f)};
  // The three errors come from successive checks: weights without a usable shape, then too few
  // rows for the window's tokens, and last an array with enough rows but no frames, which gets as
  // far as the warping and fails with its message.
  expectSegmentingFailed([&] { (void)addWords(segments, MultiArray()); }, "Invalid shape in alignmentWeights");
  expectSegmentingFailed(
      [&] {
        (void)addWords(segments, blockWeights({0, 10}, 40));
      },
      "Alignment weights have 2 rows for 3 tokens");
  expectSegmentingFailed(
      [&] {
        (void)addWords(segments, MultiArray({3, 0}, DataType::float16));
      },
      "Invalid alignment matrix shape");
}

TEST(SegmentSeekerWords, SilentWindowStaysEmpty) {
  // Without segments the weights are not judged: the same empty array that fails above is accepted
  // here.
  EXPECT_TRUE(addWords({}, MultiArray()).empty());
  EXPECT_TRUE(addWords({}, blockWeights({0, 10}, 40)).empty());
}

}  // namespace
}  // namespace quindle::engine
