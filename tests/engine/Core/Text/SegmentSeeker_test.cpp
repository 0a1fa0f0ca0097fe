/*
 * Checks how one decoded window is cut into segments and how far the audio position moves on. Each
 * test builds a token list with ts(), turns it into a result with resultOf() and passes it through
 * seek(), which fills in the fixed arguments. Positions are counted in samples at 16000 a second,
 * segment times in seconds from the start of the audio. Expected segments are given as ranges of
 * the token list, so that tokens, log-probabilities and times can be checked against the same
 * source.
 */
#include "engine/Core/Text/SegmentSeeker.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"
#include "tests/support/TokenizerFixtures.h"

namespace quindle::engine {
namespace {

constexpr int kT0 = 50364;  // <|0.00|> in the multilingual layout
constexpr int kEnd = 50257;
constexpr int kA = 64;  // text tokens without special meaning
constexpr int kB = 65;

// Rounds to the nearest step, because a quotient that falls just under a whole number would lose a
// step if it were cut off. ts(6.4) is 50364 + 320 = 50684.
int ts(double seconds) { return kT0 + static_cast<int>(std::lround(seconds / 0.02)); }

const WhisperTokenizerWrapper& tokenizer() {
  // Built once and kept for the whole run, since it means writing and parsing a vocabulary as
  // JSON, and seek() asks for it on every call, 1501 times in one test alone.
  static const WhisperTokenizerWrapper tok = [] {
    testsupport::TokenizerFixture fixture;
    const auto codes = testsupport::languageCodesInTokenOrder(testsupport::VocabularyLayout::multilingual);
    const std::vector<std::string_view> views(codes.begin(), codes.end());
    return WhisperTokenizerWrapper(
        BpeTokenizer::fromJson(testsupport::tokenizerJson(fixture).dump(), testsupport::tokenizerConfigJson().dump()),
        views);
  }();
  return tok;
}

DecodingResult resultOf(std::vector<int> tokens) {
  DecodingResult r;
  r.tokens = std::move(tokens);
  // Every position gets its own value, 0, -0.01, -0.02 and so on. A timestamp pair holds the same
  // id twice, so only these values reveal a segment that took its log-probabilities one place off.
  for (std::size_t i = 0; i < r.tokens.size(); ++i)
    r.tokenLogProbs.push_back({{r.tokens[i], -0.01f * static_cast<float>(i)}});
  r.avgLogProb = -0.2f;
  r.noSpeechProb = 0.1f;
  r.temperature = 0.4f;
  r.compressionRatio = 1.7f;
  return r;
}

// The count of earlier segments comes last here but third in the method, so that most tests can
// leave it out. The default size of 480000 samples is a window of 30 s.
SeekPointAndSegments seek(const DecodingResult& r, const DecodingOptions& options = {}, int currentSeek = 0,
                          int segmentSize = 480000, int allSegmentsCount = 0) {
  return SegmentSeeker().findSeekPointAndSegments(r, options, allSegmentsCount, currentSeek, segmentSize, 16000, kT0,
                                                  kEnd, tokenizer());
}

std::vector<std::int64_t> widened(const std::vector<int>& v) { return {v.begin(), v.end()}; }

// The range is half open: {3, 6} means tokens 3, 4 and 5. Of a timestamp pair the first belongs to
// the segment it closes and the second to the one it opens.
struct WantSegment {
  std::size_t begin, end;  // token range of the window
  float start, finish;
};

TEST(SegmentSeeker, CutsWindowsAtTimestampPairs) {
  struct Case {
    const char* name;
    std::vector<int> tokens;
    int currentSeek;
    int wantSeek;
    std::vector<WantSegment> want;
  };
  const std::vector<int> twoSegments = {ts(0), kA, ts(2), ts(2), kB, ts(5), kEnd};
  const Case cases[] = {
      // No pair: one segment over everything, and the whole window is consumed.
      {"single ending without pair", {ts(0), kA, kB, ts(6.4), kEnd}, 0, 480000, {{0, 5, 0.0f, 6.4f}}},
      {"two segments, end of text left out", twoSegments, 0, 80000, {{0, 3, 0.0f, 2.0f}, {3, 6, 2.0f, 5.0f}}},
      {"later window", twoSegments, 480000, 560000, {{0, 3, 30.0f, 32.0f}, {3, 6, 32.0f, 35.0f}}},
      {"pair then end of text", {ts(0), kA, ts(3), ts(3), kEnd}, 0, 48000, {{0, 3, 0.0f, 3.0f}}},
      // Text after the last pair that no timestamp closes runs on to the end of the window.
      {"no-timestamp ending",
       {ts(0), kA, ts(3), ts(3), kB, kB, kEnd},
       0,
       480000,
       {{0, 3, 0.0f, 3.0f}, {3, 7, 3.0f, 30.0f}}},
      {"opening timestamp only: nothing said", {ts(0), kEnd}, 0, 480000, {}},
      // The lone timestamp between the pairs holds no words: its token joins the segment before it.
      {"three timestamps in a row",
       {ts(0), kA, ts(1), ts(1.5), ts(1.5), kB, ts(4), kEnd},
       0,
       64000,
       {{0, 4, 0.0f, 1.0f}, {4, 7, 1.5f, 4.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodingResult r = resultOf(c.tokens);
    // Seven earlier segments make the ids start at 7. In the later window 480000 samples add 30 s
    // to the segment times, and 5 s of speech move the seek by 80000 to 560000.
    const auto out = seek(r, {}, c.currentSeek, 480000, 7);
    EXPECT_EQ(out.seek, c.wantSeek);
    ASSERT_TRUE(out.segments.has_value());
    ASSERT_EQ(out.segments->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const auto& s = (*out.segments)[i];
      const auto& w = c.want[i];
      EXPECT_EQ(s.id, 7 + static_cast<std::int64_t>(i));
      // Every segment carries the position where its window began, not the advanced one in
      // out.seek.
      EXPECT_EQ(s.seek, c.currentSeek);
      EXPECT_FLOAT_EQ(s.start, w.start);
      EXPECT_FLOAT_EQ(s.end, w.finish);
      const std::vector<int> slice(c.tokens.begin() + static_cast<std::ptrdiff_t>(w.begin),
                                   c.tokens.begin() + static_cast<std::ptrdiff_t>(w.end));
      EXPECT_EQ(s.tokens, widened(slice));
      ASSERT_EQ(s.tokenLogProbs.size(), slice.size());
      for (std::size_t k = 0; k < slice.size(); ++k) {
        EXPECT_EQ(s.tokenLogProbs[k].at(slice[k]), r.tokenLogProbs[w.begin + k].at(slice[k]));
      }
      EXPECT_FLOAT_EQ(s.temperature, 0.4f);
      EXPECT_FLOAT_EQ(s.avgLogprob, -0.2f);
      EXPECT_FLOAT_EQ(s.compressionRatio, 1.7f);
      EXPECT_FLOAT_EQ(s.noSpeechProb, 0.1f);
      EXPECT_FALSE(s.words.has_value());
    }
  }
}

// The advance read from a timestamp is worked out in 32-bit floats in a fixed order, so some whole
// step counts come out one sample short; the window loop depends on these exact values.
TEST(SegmentSeeker, AdvanceFromTimestampKeepsFloatArithmetic) {
  int shortByOne = 0;
  // Goes through every step of a 30 s window. A step of 0.02 s is 320 samples, so 5 steps should
  // be 1600 but give 1599: a float result just below a whole number loses a sample when it is cut
  // to an integer.
  for (int k = 0; k <= 1500; ++k) {
    const int t = kT0 + k;
    const auto out = seek(resultOf({ts(0), kA, t, t, kEnd}));
    const int exact = 320 * k;
    ASSERT_TRUE(out.seek == exact || out.seek == exact - 1) << k << " steps gave " << out.seek;
    if (out.seek != exact) ++shortByOne;
  }
  // The number of short results pins down the arithmetic as a whole. Wider floats or another order
  // of operations can shift it even where the single cases below still hold.
  EXPECT_EQ(shortByOne, 424);

  struct Case {
    const char* name;
    std::vector<int> tokens;
    int want;
  };
  const Case cases[] = {
      {"0.10 s after a pair", {ts(0), kA, ts(0.1), ts(0.1), kEnd}, 1599},
      {"6.40 s after a pair", {ts(0), kA, ts(6.4), ts(6.4), kEnd}, 102399},
      {"6.40 s single ending", {ts(0), kA, ts(1), ts(1), kB, ts(6.4), kEnd}, 102399},
      {"3.00 s", {ts(0), kA, ts(3), ts(3), kEnd}, 48000},
      {"30.00 s", {ts(0), kA, ts(30), ts(30), kEnd}, 480000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seek(resultOf(c.tokens), {}, 16000).seek, 16000 + c.want);
  }
}

TEST(SegmentSeeker, SkipsSilentWindowsOnlyWhenBothTestsAgree) {
  struct Case {
    const char* name;
    float noSpeechProb;
    float avgLogProb;
    std::optional<float> noSpeechThreshold;
    std::optional<float> logProbThreshold;
    bool skipped;
  };
  // The no-speech probability must be above its threshold, while a log-probability equal to its
  // own still counts as unsure: -1.0 against -1.0 skips, -0.9 does not. Without a no-speech
  // threshold nothing is skipped; without a log-probability threshold the no-speech test decides
  // alone.
  const Case cases[] = {
      {"silent and unsure", 0.7f, -1.0f, 0.6f, -1.0f, true},
      {"silent but sure of the text", 0.7f, -0.9f, 0.6f, -1.0f, false},
      {"no-speech probability at the threshold", 0.6f, -1.0f, 0.6f, -1.0f, false},
      {"no no-speech threshold", 0.99f, -5.0f, std::nullopt, -1.0f, false},
      {"no log-probability threshold", 0.7f, -0.1f, 0.6f, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodingResult r = resultOf({ts(0), kA, ts(2), ts(2), kEnd});
    r.noSpeechProb = c.noSpeechProb;
    r.avgLogProb = c.avgLogProb;
    DecodingOptions options;
    options.noSpeechThreshold = c.noSpeechThreshold;
    options.logProbThreshold = c.logProbThreshold;
    const auto out = seek(r, options, 480000, 300000);
    if (c.skipped) {
      // A skipped window is consumed whole, 480000 + 300000, and gives no segment list at all.
      // That differs from a window with nothing said, which gives an empty list.
      EXPECT_EQ(out.seek, 780000);
      EXPECT_FALSE(out.segments.has_value());
    } else {
      EXPECT_EQ(out.seek, 480000 + 32000);
      ASSERT_TRUE(out.segments.has_value());
      EXPECT_EQ(out.segments->size(), 1u);
    }
  }
}

TEST(SegmentSeeker, SkipSpecialTokensChoosesWhatTheTextShows) {
  const WhisperTokenizerWrapper& tok = tokenizer();
  const std::vector<int> hello = tok.encode(" hello");
  const std::vector<int> world = tok.encode(" world");
  const SpecialTokens& st = tok.specialTokens();
  std::vector<int> tokens = {static_cast<int>(st.startOfTranscriptToken), static_cast<int>(st.englishToken),
                             static_cast<int>(st.transcribeToken), ts(0)};
  tokens.insert(tokens.end(), hello.begin(), hello.end());
  tokens.push_back(ts(1));
  tokens.push_back(ts(1));
  tokens.insert(tokens.end(), world.begin(), world.end());
  tokens.insert(tokens.end(), hello.begin(), hello.end());
  tokens.push_back(kEnd);  // no-timestamp ending: the end of text belongs to the last segment

  // The option changes only what the text shows, not where the window is cut. When kept, the text
  // shows the closing <|1.00|> in the first segment and the same timestamp again as the opening of
  // the second.
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skipped" : "kept");
    DecodingOptions options;
    options.skipSpecialTokens = skip;
    const auto out = seek(resultOf(tokens), options);
    ASSERT_TRUE(out.segments.has_value());
    ASSERT_EQ(out.segments->size(), 2u);
    const std::string& first = (*out.segments)[0].text;
    const std::string& second = (*out.segments)[1].text;
    if (skip) {
      EXPECT_EQ(first, " hello");
      EXPECT_EQ(second, " world hello");
    } else {
      EXPECT_EQ(first, "<|startoftranscript|><|en|><|transcribe|><|0.00|> hello<|1.00|>");
      EXPECT_EQ(second, "<|1.00|> world hello<|endoftext|>");
    }
  }
}

// Whatever timestamps a decoder names, segments run forward, stay inside the audio the window holds,
// and hold words; the seek never passes the window. Tokens the rules would not let through show it.
TEST(SegmentSeeker, KeepsSegmentsInsideTheWindowInOrderAndWithWords) {
  // A language token is neither a timestamp nor a word, so a stretch that holds only this token
  // counts as having no words.
  const int en = static_cast<int>(tokenizer().specialTokens().englishToken);
  struct Case {
    const char* name;
    std::vector<int> tokens;
    int segmentSize;
    int wantSeek;
    std::vector<WantSegment> want;
  };
  // 100000 samples are 6.25 s, so times of 20 and 25 s are both pulled back to 6.25 and the second
  // segment has no length. An end before its start is raised to the start, yet the seek still
  // follows the last timestamp: 3 s give 48000. Tokens of a wordless stretch go to the segment
  // before it, or to the next one if there is none, and that segment keeps its own times.
  const Case cases[] = {
      {"times past the last window's audio",
       {ts(0), kA, ts(20), ts(20), kB, ts(25), kEnd},
       100000,
       100000,
       {{0, 3, 0.0f, 6.25f}, {3, 6, 6.25f, 6.25f}}},
      {"a single ending past the audio", {ts(0.4), kA, ts(28.9), kEnd}, 100000, 100000, {{0, 4, 0.4f, 6.25f}}},
      {"a timestamp that goes back",
       {ts(0), kA, ts(5), ts(5), kB, ts(3), kEnd},
       480000,
       48000,
       {{0, 3, 0.0f, 5.0f}, {3, 6, 5.0f, 5.0f}}},
      {"a closing timestamp before its opening one", {ts(2), kA, ts(1), kEnd}, 480000, 480000, {{0, 4, 2.0f, 2.0f}}},
      {"a pair around no words",
       {ts(0), kA, ts(1), ts(1), en, ts(2), ts(2), kB, ts(3), kEnd},
       480000,
       48000,
       {{0, 6, 0.0f, 1.0f}, {6, 9, 2.0f, 3.0f}}},
      {"no words before the first spoken segment",
       {ts(0), en, ts(1), ts(1), kA, ts(2), kEnd},
       480000,
       32000,
       {{0, 6, 1.0f, 2.0f}}},
      {"an opening timestamp without a closing one", {ts(0.2), kA, kB, kEnd}, 480000, 480000, {{0, 4, 0.2f, 30.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = seek(resultOf(c.tokens), {}, 0, c.segmentSize, 3);
    EXPECT_EQ(out.seek, c.wantSeek);
    ASSERT_TRUE(out.segments.has_value());
    ASSERT_EQ(out.segments->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const auto& s = (*out.segments)[i];
      EXPECT_EQ(s.id, 3 + static_cast<std::int64_t>(i));
      EXPECT_FLOAT_EQ(s.start, c.want[i].start);
      EXPECT_FLOAT_EQ(s.end, c.want[i].finish);
      EXPECT_EQ(s.tokens, widened({c.tokens.begin() + static_cast<std::ptrdiff_t>(c.want[i].begin),
                                   c.tokens.begin() + static_cast<std::ptrdiff_t>(c.want[i].end)}));
    }
  }
}

// Results the decoder never gives must still not crash the loop or read past the token lists.
TEST(SegmentSeeker, MalformedResultsStayInBounds) {
  {
    SCOPED_TRACE("fewer log-probabilities than tokens");
    DecodingResult r = resultOf({ts(0), kA, ts(2), ts(2), kB, kB, kEnd});
    // Leaves values for tokens 0 and 1 only. Each segment must still have one entry per token,
    // empty where the value is missing; the second segment starts at token 3, so all of its
    // entries are empty.
    r.tokenLogProbs.resize(2);
    const auto out = seek(r);
    ASSERT_TRUE(out.segments.has_value());
    ASSERT_EQ(out.segments->size(), 2u);
    const auto& second = (*out.segments)[1];
    ASSERT_EQ(second.tokenLogProbs.size(), second.tokens.size());
    for (const auto& m : second.tokenLogProbs) EXPECT_TRUE(m.empty());
    EXPECT_EQ((*out.segments)[0].tokenLogProbs[1].at(kA), r.tokenLogProbs[1].at(kA));
    EXPECT_TRUE((*out.segments)[0].tokenLogProbs[2].empty());
  }
  {
    SCOPED_TRACE("no tokens at all");
    // With no timestamp to read, the whole window is consumed, and the segment list is present but
    // empty.
    const auto out = seek(resultOf({}), {}, 0, 100000);
    EXPECT_EQ(out.seek, 100000);
    ASSERT_TRUE(out.segments.has_value());
    EXPECT_TRUE(out.segments->empty());
  }
  {
    SCOPED_TRACE("timestamp ids far past the vocabulary");
    // The distance from kT0 times 320 samples is far beyond a 32-bit integer, so the advance has
    // to be limited to the window before it is converted.
    const auto out = seek(resultOf({ts(0), kA, INT_MAX, INT_MAX, kEnd}), {}, 1000);
    EXPECT_EQ(out.seek, 1000 + 480000) << "never past the window";
  }
}

}  // namespace
}  // namespace quindle::engine
