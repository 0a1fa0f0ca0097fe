#include "engine/Core/Results/TextUtilities.h"

#include "engine/Core/Common/Logging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace quindle::engine;

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

TEST(CompressionRatio, RawDeflateFramingIsPinnedNearTheThreshold) {
  // 38 tokens (152 bytes) compress to 63 bytes as a raw DEFLATE stream: 2.41, above the 2.4 threshold.
  // With a zlib header and checksum (69 bytes) it would be 2.20 and the fallback would not fire.
  std::vector<std::int64_t> tokens;
  for (int i = 0; i < 38; ++i) tokens.push_back(1001 + (i % 23) * 7);
  EXPECT_EQ(compressionRatio(tokens), 152.0f / 63.0f);
  const std::vector<int> narrow(tokens.begin(), tokens.end());
  EXPECT_EQ(compressionRatio(narrow), 152.0f / 63.0f);
  EXPECT_GT(compressionRatio(tokens), 2.4f);
}

TEST(CompressionRatio, TextsAndEdgeCases) {
  std::string text;
  for (int i = 0; i < 3; ++i) text += "the cat sat on the mat. ";
  EXPECT_EQ(compressionRatio(text), 72.0f / 26.0f);
  EXPECT_EQ(compressionRatio(std::string_view()), kInfinity);
  EXPECT_EQ(compressionRatio(std::vector<std::int64_t>{}), 0.0f);  // the empty stream is two bytes
  // Repetition raises the ratio.
  EXPECT_GT(compressionRatio(std::string(1000, 'a')), compressionRatio(text));
}

TEST(SeekClips, PairsClipTimesAsSamplePositions) {
  using Clips = std::vector<std::pair<std::int64_t, std::int64_t>>;
  const struct {
    std::vector<float> times;
    Clips expected;
  } cases[] = {
      {{}, {{0, 480000}}},
      {{1.5f}, {{24000, 480000}}},
      {{1, 2, 3}, {{16000, 32000}, {48000, 480000}}},
      {{2, 1}, {{32000, 16000}}},
      {{40}, {{640000, 480000}}},
      {{0.00003125f}, {{1, 480000}}},  // 0.5 samples rounds away from zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.times.size());
    EXPECT_EQ(prepareSeekClips(480000, DecodingOptions({.clipTimestamps = c.times})), c.expected);
  }
  EXPECT_EQ(prepareSeekClips(480000, std::nullopt), (Clips{{0, 480000}}));
  const auto extreme =
      prepareSeekClips(10, DecodingOptions({.clipTimestamps = {std::nanf(""), kInfinity, -kInfinity, 1e30f}}));
  EXPECT_EQ(extreme, (Clips{{0, std::numeric_limits<std::int64_t>::max()},
                            {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}}));
}

TEST(SegmentTimings, MovesSegmentAndWordsByTheSeekTime) {
  TranscriptionSegment s;
  s.start = 1.0f;
  s.end = 2.5f;
  s.text = " hi";
  s.words = std::vector<WordTiming>{{" hi", {1}, 1.0f, 2.5f, 0.5f}};
  const auto moved = updateSegmentTimings(s, 30.0f);
  EXPECT_EQ(moved.seek, 480000);
  EXPECT_EQ(moved.start, 31.0f);
  EXPECT_EQ(moved.end, 32.5f);
  EXPECT_EQ((*moved.words)[0].start, 31.0f);
  EXPECT_EQ((*moved.words)[0].end, 32.5f);
  EXPECT_EQ(moved.text, s.text);
  EXPECT_EQ(updateSegmentTimings(s, 0.00005f).seek, 0);  // 0.8 samples truncates
}

TranscriptionResult resultWith(std::string text, int segments, std::string language, double start, double run) {
  TranscriptionResult r;
  r.text = std::move(text);
  r.language = std::move(language);
  for (int i = 0; i < segments; ++i) {
    TranscriptionSegment s;
    s.id = 99;
    s.start = static_cast<float>(i);
    r.segments.push_back(s);
  }
  r.timings.pipelineStart = start;
  r.timings.firstTokenTime = start + 1;
  r.timings.fullPipeline = run;
  r.timings.modelLoading = run / 10;
  r.timings.encoderSpecializationTime = 7;
  r.timings.totalDecodingLoops = 3;
  r.seekTime = 4.0f;
  return r;
}

TEST(MergeResults, JoinsTextsSegmentsAndLanguage) {
  const auto a = resultWith("A text", 3, "de", 10, 5);
  const auto b = resultWith("B text", 2, "fr", 20, 5);
  const auto merged = mergeTranscriptionResults({std::nullopt, a, b});
  EXPECT_EQ(merged.text, " A text B text");
  std::vector<std::int64_t> ids;
  for (const auto& s : merged.segments) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 1, 2, 1, 2}));
  EXPECT_EQ(merged.language, "de");
  EXPECT_FALSE(merged.seekTime);
  EXPECT_EQ(mergeTranscriptionResults({a, std::nullopt, b}).text, "A text  B text");

  const std::vector<WordTiming> confirmed{{" Hello", {}, 0, 1, 1}, {" there", {}, 1, 2, 1}};
  EXPECT_EQ(mergeTranscriptionResults({a}, confirmed).text, " Hello there");
  EXPECT_EQ(mergeTranscriptionResults({a}, std::vector<WordTiming>{}).text, "");
}

TEST(MergeResults, EmptyListGivesNeutralResult) {
  const auto merged = mergeTranscriptionResults({});
  EXPECT_EQ(merged.text, "");
  EXPECT_TRUE(merged.segments.empty());
  EXPECT_EQ(merged.language, "en");
  EXPECT_FALSE(merged.seekTime);
  for (const auto& [name, field] : TranscriptionTimings::fields()) EXPECT_EQ(merged.timings.*field, 0.0) << name;
  EXPECT_EQ(mergeTranscriptionResults({std::nullopt}).language, "en");
}

TEST(MergeResults, TimingsTakeMinimaMaximaSumsAndTheShorterOfSumAndSpan) {
  const struct {
    double run;
    double fullPipeline;
  } cases[] = {{5.0, 10.0}, {12.0, 22.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    const auto merged =
        mergeTranscriptionResults({resultWith("a", 1, "en", 10, c.run), resultWith("b", 1, "en", 20, c.run)});
    EXPECT_EQ(merged.timings.pipelineStart, 10.0);
    EXPECT_EQ(merged.timings.firstTokenTime, 11.0);
    EXPECT_EQ(merged.timings.fullPipeline, c.fullPipeline);
    EXPECT_EQ(merged.timings.modelLoading, c.run / 10);
    EXPECT_EQ(merged.timings.encoderSpecializationTime, 0.0);
    EXPECT_EQ(merged.timings.totalDecodingLoops, 6.0);
    EXPECT_EQ(merged.timings.inputAudioSeconds, 0.002);
  }
}

TEST(Normalized, ComparisonForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Hello, World-Wide!  ", "hello world wide"},
      {"-start", " start"},  // trimmed before the hyphen becomes a blank
      {"a  -  b", "a b"},
      {"\u00c9T\u00c9 \u00abQuoted\u00bb", "\u00e9t\u00e9 quoted"},
      {"\n\ttabs\u00a0", "tabs"},
      {"", ""},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalized(c.in), c.out);
  }
}

TEST(WordLists, CommonPrefixTakesTheSecondListsWords) {
  const std::vector<WordTiming> a{{"Hello,", {}, 0, 1, 0.1f}, {"world", {}, 1, 2, 0.1f}};
  const std::vector<WordTiming> b{{"hello", {}, 5, 6, 0.9f}, {"World!", {}, 6, 7, 0.9f}, {"again", {}, 7, 8, 0.9f}};
  const auto prefix = findLongestCommonPrefix(a, b);
  ASSERT_EQ(prefix.size(), 2u);
  EXPECT_EQ(prefix[0].word, "hello");
  EXPECT_EQ(prefix[1].start, 6.0f);
  const auto suffix = findLongestDifferentSuffix(a, b);
  ASSERT_EQ(suffix.size(), 1u);
  EXPECT_EQ(suffix[0].word, "again");
  EXPECT_TRUE(findLongestCommonPrefix({}, b).empty());
  EXPECT_EQ(findLongestDifferentSuffix({}, b).size(), 3u);
}

TEST(SmallUtilities, TrimRoundContainAndOptionalArrays) {
  EXPECT_EQ(trimmingSpecialTokenCharacters("<|en|>"), "en");
  EXPECT_EQ(trimmingSpecialTokenCharacters("<|>"), "");
  EXPECT_EQ(trimmingSpecialTokenCharacters("a<|b"), "a<|b");
  EXPECT_EQ(rounded(2.345f, 2), std::round(2.345f * 100.0f) / 100.0f);
  EXPECT_EQ(rounded(-1.5f, 0), -2.0f);
  EXPECT_EQ(rounded(0.125f, 2), 0.13f);

  TranscriptionSegment one;
  one.start = 1.5f;
  TranscriptionSegment other = one;
  other.text = "different";
  other.end = 9;
  EXPECT_TRUE(contains({one}, other));
  other.start = 1.50001f;
  EXPECT_FALSE(contains({one}, other));

  using Outcome = std::variant<std::vector<TranscriptionResult>, std::exception_ptr>;
  const std::vector<Outcome> outcomes{std::vector<TranscriptionResult>(2),
                                      std::make_exception_ptr(std::runtime_error("x")),
                                      std::vector<TranscriptionResult>{}};
  const auto optional = toOptionalArrays(outcomes);
  ASSERT_EQ(optional.size(), 3u);
  EXPECT_EQ(optional[0]->size(), 2u);
  EXPECT_FALSE(optional[1]);
  EXPECT_TRUE(optional[2] && optional[2]->empty());
}

TEST(LogText, SegmentLinesAndTimingLine) {
  TranscriptionSegment s;
  s.start = 5.2f;
  s.end = 9.87f;
  s.text = " Again";
  EXPECT_EQ(formatSegments({s}), std::vector<std::string>{"[5.20 --> 9.87]  Again"});
  EXPECT_EQ(formatSegments({s}, false), std::vector<std::string>{" Again"});
  EXPECT_EQ(formatTimeWithPercentage(0.5, 0, 2000), "  500.00 ms /      0 runs (    0.00 ms/run) 25.00%");
  EXPECT_EQ(formatTimeWithPercentage(1.0, 4, 1000), " 1000.00 ms /      4 runs (  250.00 ms/run) 100.00%");
}

}  // namespace
