/*
 * Checks how a recording is cut into pieces for speech recognition, using synthetic audio whose
 * loud and quiet windows are known in advance. Most tests lay tones over a faint noise floor, run
 * SpeechChunker::chunks and compare the spans, which tie each stretch of a piece to its place in
 * the input. Positions are given in windows of 320 samples (20 ms at 16 kHz) and turned into
 * samples by win. expectWellFormed holds the rules that apply to any result, while the single
 * tests pin down thresholds, padding, cuts and packing. The last two tests call the measuring
 * helpers directly.
 */
#include "core/SpeechChunker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/LogLines.h"
#include "tests/support/NumericLocale.h"
#include "tests/support/TestAudio.h"

namespace quindle::core {
namespace {

using testsupport::addTone;
using testsupport::kWin;
using testsupport::noiseFloor;
using Chunk = SpeechChunker::Chunk;
using Span = Chunk::Span;

// The floor lies below both the hold threshold (0.0015) and the speech threshold (0.002), and the
// speech level is 25 times the latter, so windows without a tone are clearly quiet and those with
// one clearly loud.
constexpr float kFloor = 0.0005F;
constexpr float kSpeech = 0.05F;

std::size_t win(std::size_t w) { return w * kWin; }

// A quiet recording of `windows` windows with tone bursts [start, end) in windows.
std::vector<float> bursts(std::size_t windows, std::initializer_list<std::pair<std::size_t, std::size_t>> spans,
                          float level = kSpeech) {
  // addTone takes a start and a length, not an end: {100, 150} becomes 50 windows from sample
  // 32000. The tone is added to the noise, so a second tone on the same windows changes their
  // level instead of replacing it.
  auto samples = noiseFloor(win(windows), kFloor, 7);
  for (auto [s, e] : spans) addTone(samples, win(s), win(e - s), level);
  return samples;
}

// The layout every result must keep: spans tile each piece, follow the input in order without overlap,
// and each carries exactly the input's samples.
void expectWellFormed(const std::vector<Chunk>& chunks, const std::vector<float>& input) {
  // Carried over from piece to piece, so overlap is also caught between the last span of one piece
  // and the first of the next. pieceAt starts again at 0 for each piece.
  std::ptrdiff_t inputEnd = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    SCOPED_TRACE("piece " + std::to_string(c));
    const Chunk& chunk = chunks[c];
    ASSERT_FALSE(chunk.spans.empty());
    std::ptrdiff_t pieceAt = 0;
    for (const Span& span : chunk.spans) {
      EXPECT_EQ(span.pieceStart, pieceAt);
      // Greater is allowed because silence between spans may be left out; smaller would mean that
      // audio is used twice.
      EXPECT_GE(span.originalStart, inputEnd);
      EXPECT_GT(span.length, 0);
      // Has to stop here on failure, as the loop below reads the input up to this position.
      ASSERT_LE(span.originalStart + span.length, static_cast<std::ptrdiff_t>(input.size()));
      for (std::ptrdiff_t i = 0; i < span.length; ++i) {
        const float want = input[static_cast<std::size_t>(span.originalStart + i)];
        const float got = chunk.samples[static_cast<std::size_t>(span.pieceStart + i)];
        // NaN never equals itself, so a NaN copied correctly needs its own test.
        if (!(want == got || (std::isnan(want) && std::isnan(got)))) {
          ADD_FAILURE() << "sample " << span.pieceStart + i << " differs from input " << span.originalStart + i;
          // One report is enough; a shifted span would otherwise fail for thousands of samples.
          return;
        }
      }
      pieceAt += span.length;
      inputEnd = span.originalStart + span.length;
    }
    // Together with the pieceStart check this shows that the spans fill the piece without a hole
    // or a rest.
    EXPECT_EQ(pieceAt, static_cast<std::ptrdiff_t>(chunk.samples.size()));
  }
}

// Up to 3200 samples (ten windows, 0.2 s) come back as one whole piece, even when silent or NaN.
// One sample more and the loudness decides, so silence gives no piece.
TEST(SpeechChunker, ShortAndEmptyInput) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::size_t pieces;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"one sample", {0.0F}, 1},
      {"3200 of silence", std::vector<float>(3200, 0.0F), 1},
      {"3200 of NaN", std::vector<float>(3200, std::numeric_limits<float>::quiet_NaN()), 1},
      {"3201 of silence", std::vector<float>(3201, 0.0F), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = SpeechChunker::chunks(c.samples, true);
    ASSERT_EQ(chunks.size(), c.pieces);
    if (c.pieces == 1) {
      const auto n = static_cast<std::ptrdiff_t>(c.samples.size());
      EXPECT_EQ(chunks[0].samples.size(), c.samples.size());
      EXPECT_FLOAT_EQ(chunks[0].threshold, 0.002F);
      // The whole length counts as speech here, although the samples are silent: 3200 samples give
      // 0.2 s.
      EXPECT_DOUBLE_EQ(chunks[0].speechSeconds, static_cast<double>(n) / 16000);
      EXPECT_THAT(chunks[0].spans, ::testing::ElementsAre(Span{0, 0, n}));
    }
  }
}

// Being loud is not enough: a tone at 0.2 that never changes gives no piece, just like silence.
// The other tests therefore leave quiet windows around their tones.
TEST(SpeechChunker, EvenLoudnessHasNoSpeech) {
  std::vector<float> tone(win(500), 0.0F);
  addTone(tone, 0, tone.size(), 0.2F);
  EXPECT_TRUE(SpeechChunker::chunks(tone, true).empty());
  EXPECT_TRUE(SpeechChunker::chunks(std::vector<float>(win(500), 0.0F), true).empty());
}

// The limit is inclusive: 30 quiet windows (0.6 s) are bridged and 31 split the stretch. The gap
// holds only floor noise, which is below the hold threshold too, so the flag makes no difference.
TEST(SpeechChunker, QuietRunsUpToThirtyWindowsStayInOneStretch) {
  struct Case {
    std::size_t gap;
    bool hold;
    std::size_t spans;
  };
  for (const Case c : {Case{30, true, 1}, Case{31, true, 2}, Case{30, false, 1}, Case{31, false, 2}}) {
    SCOPED_TRACE("gap " + std::to_string(c.gap) + (c.hold ? " hold" : " no hold"));
    const auto samples = bursts(400, {{100, 150}, {150 + c.gap, 200 + c.gap}});
    const auto chunks = SpeechChunker::chunks(samples, c.hold);
    ASSERT_EQ(chunks.size(), 1U);
    EXPECT_EQ(chunks[0].spans.size(), c.spans);
    EXPECT_NEAR(chunks[0].speechSeconds, 2.0, 1e-9);  // 100 loud windows
    expectWellFormed(chunks, samples);
  }
}

TEST(SpeechChunker, QuietSpeechHoldsAStretchOnlyWhenAsked) {
  // Between the bursts: 40 windows of speech above the hold threshold (0.0015) but below the speech
  // threshold (0.002), then 20 quiet windows.
  auto samples = bursts(400, {{100, 150}, {210, 260}});
  addTone(samples, win(150), win(40), 0.0018F);
  // With hold, the 40 soft windows do not count as quiet, which leaves a run of 20 and one
  // stretch. Without it the quiet run is 40 + 20 = 60 windows, more than 30, and the stretch
  // splits.
  EXPECT_EQ(SpeechChunker::chunks(samples, true)[0].spans.size(), 1U);
  EXPECT_EQ(SpeechChunker::chunks(samples, false)[0].spans.size(), 2U);
}

// The end sound is dropped only if it is at least 40 windows (0.8 s) away, much weaker than the
// speech, and short. The cases break one condition at a time: 39 windows away, full speech level,
// or 50 loud windows instead of 20.
TEST(SpeechChunker, FaintNoiseAtTheEndIsDropped) {
  struct Case {
    const char* name;
    std::size_t gap;  // quiet windows between the speech and the end noise
    std::size_t windows;
    float level;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"cough 1 s after the speech", 50, 4, 0.01F, true},
      {"cough 0.8 s after the speech", 40, 4, 0.01F, true},
      {"cough 0.78 s after the speech", 39, 4, 0.01F, false},
      {"cough 0.7 s after the speech", 35, 4, 0.01F, false},
      {"many loud windows but weak", 50, 20, 0.01F, true},
      {"a short word as loud as the speech", 50, 10, kSpeech, false},
      {"a faint second of sound", 50, 50, 0.01F, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t noiseStart = 300 + c.gap;
    const auto samples = bursts(700, {{100, 300}, {noiseStart, noiseStart + c.windows}}, kSpeech);
    auto quieter = samples;
    // bursts gives all spans the same level, so a weaker end sound is added separately to a
    // recording that holds only the speech.
    if (c.level != kSpeech) {
      quieter = bursts(700, {{100, 300}});
      addTone(quieter, win(noiseStart), win(c.windows), c.level);
    }
    ::testing::internal::CaptureStderr();
    const auto chunks = SpeechChunker::chunks(quieter, true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(chunks.size(), 1U);
    const Span& last = chunks[0].spans.back();
    if (c.dropped) {
      EXPECT_THAT(log, ::testing::HasSubstr("chunker: dropped faint end noise ("));
      // The piece ends 4000 samples (0.25 s) after the speech, at 96000 + 4000 = 100000, as if the
      // noise had not been there.
      EXPECT_EQ(last.originalStart + last.length, static_cast<std::ptrdiff_t>(win(300) + 4000));
    } else {
      // A kept sound must leave the log empty, so nothing else may be written to stderr either.
      EXPECT_EQ(log, "");
      EXPECT_EQ(last.originalStart + last.length, static_cast<std::ptrdiff_t>(win(noiseStart + c.windows) + 4000));
    }
    expectWellFormed(chunks, quieter);
  }
}

// Four windows are 0.08 s, printed as 0.1s, and a level of 0.01 against 0.05 gives 20 %. The text
// must be the same under a locale that writes decimals with a comma.
TEST(SpeechChunker, DroppedEndNoiseLogLine) {
  auto samples = bursts(700, {{100, 300}});
  addTone(samples, win(350), win(4), 0.01F);
  for (const bool germanNumbers : {false, true}) {
    SCOPED_TRACE(germanNumbers ? "comma locale" : "C locale");
    // Filled only in the second pass and destroyed at the end of it, so the first pass runs
    // without the comma locale.
    std::optional<testsupport::CommaDecimalLocale> comma;
    if (germanNumbers) {
      comma.emplace();
      if (!comma->active()) QUINDLE_FIXTURE_MISSING() << comma->reason();
    }
    ::testing::internal::CaptureStderr();
    (void)SpeechChunker::chunks(samples, true);
    const auto lines = quindle::testing::linesOf(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(quindle::testing::messageAfterTimestamp(lines[0]),
              "chunker: dropped faint end noise (0.1s, 4 loud windows, peak 20 % of speech)");
  }
}

// Four windows at 0.01 would be dropped after louder speech. With no earlier stretch to compare
// against they are kept, and nothing is logged.
TEST(SpeechChunker, OnlyOneStretchIsNeverJudgedAsEndNoise) {
  const auto samples = bursts(400, {{300, 304}}, 0.01F);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SpeechChunker::chunks(samples, true).size(), 1U);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A stretch of 1250 windows is exactly 25 s and stays whole. From 1251 on it is cut at the
// quietest window between 15 s (window 750) and 25 s (window 1250) of the stretch.
TEST(SpeechChunker, StretchLongerThanTwentyFiveSecondsIsCutAtItsQuietestWindow) {
  struct Case {
    const char* name;
    std::size_t length;
    bool nanAtFirstSearched;  // a NaN sample in the first window the cut search looks at
    bool cut;
  };
  const std::vector<Case> cases = {
      {"1250 windows stay whole", 1250, false, false},
      {"1251 windows are cut", 1251, false, true},
      {"a NaN window is never the quietest", 1251, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t s = 300;
    auto samples = noiseFloor(win(s + c.length + 300), kFloor, 3);
    addTone(samples, win(s), win(c.length), kSpeech);
    // A softer, still loud window 20 s in: the cut belongs there, not at the first window searched.
    addTone(samples, win(s + 1000), win(1), -kSpeech * 0.8F);
    // Comparisons with NaN are false, so a search that took this window as its first minimum would
    // never replace it and would cut here instead of at the softer window.
    if (c.nanAtFirstSearched) samples[win(s + 750) + 7] = std::numeric_limits<float>::quiet_NaN();
    const auto chunks = SpeechChunker::chunks(samples, true);
    expectWellFormed(chunks, samples);
    if (!c.cut) {
      ASSERT_EQ(chunks.size(), 1U);
      // 1250 windows are 400000 samples, and 4000 samples of padding on each side make 408000.
      EXPECT_EQ(chunks[0].samples.size(), 408000U);
    } else {
      ASSERT_EQ(chunks.size(), 2U);
      // The cut is at window 1300, sample 416000, and the first piece keeps 4000 samples of
      // padding beyond it. The second piece starts at that same sample, 420000, so the padding is
      // not repeated.
      EXPECT_EQ(chunks[0].spans.back().originalStart + chunks[0].spans.back().length,
                static_cast<std::ptrdiff_t>(win(s + 1000) + 4000));
      EXPECT_EQ(chunks[1].spans.front().originalStart, static_cast<std::ptrdiff_t>(win(s + 1000) + 4000));
    }
  }
}

TEST(SpeechChunker, LastPartAlreadyCoveredByPaddingIsSkipped) {
  // A stretch of 1251 windows that ends with the recording and whose quietest window sits two windows
  // before its end: the cut leaves a rest whose audio the first part's padding already took.
  const std::size_t s = 300;
  const std::size_t e = s + 1251;
  auto samples = noiseFloor(win(e), kFloor, 3);
  addTone(samples, win(s), win(e - s), kSpeech);
  // Window 1249 of the stretch, the last one the cut search looks at. The rest is two windows or
  // 640 samples, well within the 4000 samples of padding.
  addTone(samples, win(e - 2), win(1), -kSpeech * 0.8F);
  const auto chunks = SpeechChunker::chunks(samples, true);
  expectWellFormed(chunks, samples);
  ASSERT_EQ(chunks.size(), 1U);
  // Padding is added only in front, because the recording ends with the stretch: 400320 + 4000 =
  // 404320 samples.
  EXPECT_THAT(chunks[0].spans, ::testing::ElementsAre(Span{0, static_cast<std::ptrdiff_t>(win(s)) - 4000,
                                                           static_cast<std::ptrdiff_t>(win(e - s)) + 4000}));
  EXPECT_NEAR(chunks[0].speechSeconds, 1249 * 0.02, 1e-9);  // the skipped rest adds no speech
}

TEST(SpeechChunker, MinuteOfSpeechBecomesPiecesCutBetweenFifteenAndTwentyFiveSeconds) {
  // 6 s of quiet, 60 s of speech with varying loudness, 6 s of quiet.
  const std::size_t start = 300;
  const std::size_t speechWindows = 3000;
  auto samples = noiseFloor(win(start + speechWindows + 300), kFloor, 11);
  std::mt19937 gen(5);
  // Even the softest level is ten times the speech threshold, so the whole minute is one stretch
  // and can only be divided by cuts.
  std::uniform_real_distribution<float> level(0.02F, 0.1F);
  std::vector<float> windowLevel(speechWindows);
  for (std::size_t w = 0; w < speechWindows; ++w) {
    windowLevel[w] = level(gen);
    addTone(samples, win(start + w), win(1), windowLevel[w]);
  }
  const auto chunks = SpeechChunker::chunks(samples, true);
  expectWellFormed(chunks, samples);
  // 60 s in parts of at most 25 s needs three or more.
  ASSERT_GE(chunks.size(), 3U);

  std::size_t stretchStart = start;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    SCOPED_TRACE("piece " + std::to_string(c));
    EXPECT_LE(chunks[c].samples.size(), 408000U);
    EXPECT_EQ(chunks[c].spans.size(), 1U);
    if (c + 1 == chunks.size()) break;
    // Repeats the expected search from the known levels: windows 750 to 1249 after the previous
    // cut, with the first one winning a tie. windowLevel starts at the speech, hence the
    // subtraction of start.
    std::size_t quietest = stretchStart + 750;
    for (std::size_t w = stretchStart + 750; w < stretchStart + 1250; ++w) {
      if (windowLevel[w - start] < windowLevel[quietest - start]) quietest = w;
    }
    const auto& last = chunks[c].spans.back();
    EXPECT_EQ(last.originalStart + last.length, static_cast<std::ptrdiff_t>(win(quietest) + 4000));
    // The next search counts from the cut itself, not from the end of the padding.
    stretchStart = quietest;
  }
}

TEST(SpeechChunker, LongSilenceBetweenStretchesKeepsItsLastFourHundredMilliseconds) {
  // Bursts 3 s (150 windows) apart.
  const auto samples = bursts(600, {{100, 200}, {350, 450}});
  const auto chunks = SpeechChunker::chunks(samples, true);
  ASSERT_EQ(chunks.size(), 1U);
  // Also the second span's place in the piece, as spans follow each other without a gap. The first
  // ends at input sample 68000 and the second starts at 112000 - 4000 - 6400 = 101600, so 33600
  // samples (2.1 s) of silence are left out.
  const std::ptrdiff_t firstLength = win(100) + 8000;
  EXPECT_THAT(chunks[0].spans,
              ::testing::ElementsAre(Span{0, static_cast<std::ptrdiff_t>(win(100)) - 4000, firstLength},
                                     Span{firstLength, static_cast<std::ptrdiff_t>(win(350)) - 4000 - 6400,
                                          static_cast<std::ptrdiff_t>(win(100)) + 8000 + 6400}));
  EXPECT_NEAR(chunks[0].speechSeconds, 4.0, 1e-9);
  expectWellFormed(chunks, samples);
}

TEST(SpeechChunker, PiecesHoldAtMostTwentyFiveSecondsOfPackedStretches) {
  // Ten 4 s words, 1 s apart: 50 s of audio, packed into pieces under the 400000-sample limit.
  std::vector<std::pair<std::size_t, std::size_t>> words;
  auto samples = noiseFloor(win(200 + 10 * 250 + 200), kFloor, 2);
  // A word starts every 250 windows and lasts 200, so the 50 quiet windows between two words
  // exceed 30 and each word is a stretch of its own.
  for (std::size_t k = 0; k < 10; ++k) addTone(samples, win(200 + k * 250), win(200), kSpeech);
  const auto chunks = SpeechChunker::chunks(samples, true);
  expectWellFormed(chunks, samples);
  ASSERT_GE(chunks.size(), 2U);
  std::size_t spans = 0;
  for (const auto& chunk : chunks) {
    // Five words take 72000 + 4 * 78400 = 385600 samples, counting padding and kept silence; a
    // sixth would pass 400000.
    EXPECT_LE(chunk.samples.size(), 400000U);
    spans += chunk.spans.size();
  }
  // No word is lost, joined to its neighbour or split between pieces.
  EXPECT_EQ(spans, 10U);
}

TEST(SpeechChunker, PieceTimesMapBackOntoTheRecording) {
  const auto samples = bursts(3000, {{100, 900}, {1000, 1300}, {2500, 2600}});
  const auto chunks = SpeechChunker::chunks(samples, true);
  // The first two bursts need 264000 + 110400 = 374400 samples. The third would add 46400 and pass
  // 400000, so it opens a new piece.
  ASSERT_EQ(chunks.size(), 2U);
  expectWellFormed(chunks, samples);
  const Chunk& second = chunks[1];
  ASSERT_EQ(second.spans.size(), 1U);
  const double secondStart = static_cast<double>(second.spans[0].originalStart) / 16000;
  // A stretch that opens a piece gets its padding but not the 6400 samples of silence kept between
  // stretches: 796000 / 16000 = 49.75 s.
  EXPECT_DOUBLE_EQ(secondStart, (win(2500) - 4000) / 16000.0);

  const Chunk& first = chunks[0];
  ASSERT_EQ(first.spans.size(), 2U);
  const double firstEnd = static_cast<double>(first.spans[1].originalStart + first.spans[1].length) / 16000;
  // The second span begins 16.5 s into the piece but at 19.35 s of the recording, so 17.5 s must
  // map to 20.35 s. Adding only the start of the piece would miss the silence left out between
  // them.
  const double intoSecondSpan = static_cast<double>(first.spans[1].pieceStart + 16000) / 16000;
  struct Case {
    const char* name;
    const Chunk* chunk;
    double t;
    double want;
  };
  const std::vector<Case> cases = {
      {"start of the second piece", &second, 0.0, secondStart},
      {"one second into the second piece", &second, 1.0, secondStart + 1.0},
      {"negative time", &second, -3.0, secondStart},
      {"first span of the first piece", &first, 0.5, (win(100) - 4000) / 16000.0 + 0.5},
      {"one second into the second span", &first, intoSecondSpan,
       static_cast<double>(first.spans[1].originalStart) / 16000 + 1.0},
      {"past the end", &first, 1000.0, firstEnd},
      {"infinite", &first, std::numeric_limits<double>::infinity(), firstEnd},
      {"minus infinite", &first, -std::numeric_limits<double>::infinity(), (win(100) - 4000) / 16000.0},
  };
  // Times before the piece give the start of its first span and times after it the end of its
  // last, infinities included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.chunk->originalSeconds(c.t), c.want, 1e-9);
  }
  // Without spans there is nothing to map, so the time comes back unchanged.
  EXPECT_DOUBLE_EQ(Chunk{}.originalSeconds(2.5), 2.5);
}

// A single bad sample must not make the speech vanish, while a recording with no finite sample has
// no speech. Only the number of pieces and their layout are fixed, not where the spans lie.
TEST(SpeechChunker, NonFiniteSamplesGiveADefinedResult) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::size_t pieces;
  };
  auto nanInSilence = bursts(400, {{100, 200}});
  nanInSilence[win(300) + 5] = nan;
  auto nanInSpeech = bursts(400, {{100, 200}});
  nanInSpeech[win(150) + 5] = nan;
  auto infInSilence = bursts(400, {{100, 200}});
  infInSilence[win(300) + 5] = -inf;
  const std::vector<Case> cases = {
      {"all NaN", std::vector<float>(win(100), nan), 0},
      {"all infinite", std::vector<float>(win(100), inf), 0},
      {"NaN in the silence", nanInSilence, 1},
      {"NaN inside speech", nanInSpeech, 1},
      {"infinite sample in the silence", infInSilence, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = SpeechChunker::chunks(c.samples, true);
    EXPECT_EQ(chunks.size(), c.pieces);
    expectWellFormed(chunks, c.samples);
  }
}

TEST(SpeechChunker, QuietestMiddle) {
  auto loud = [](std::size_t windows) {
    std::vector<float> s(win(windows), 0.0F);
    addTone(s, 0, s.size(), 0.1F);
    return s;
  };
  auto dipAt = [&](std::size_t windows, std::size_t dip) {
    auto s = loud(windows);
    // Lowers one window to a tenth of the level around it, making it the only quietest one.
    for (std::size_t i = win(dip); i < win(dip + 1); ++i) s[i] *= 0.1F;
    return s;
  };
  std::vector<float> nans(win(100), std::numeric_limits<float>::quiet_NaN());
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::ptrdiff_t want;
  };
  const std::vector<Case> cases = {
      {"shorter than 3520", std::vector<float>(3519, 0.0F), 1759},
      {"dip inside the middle", dipAt(100, 60), static_cast<std::ptrdiff_t>(win(60))},
      {"dip at the first searched window", dipAt(100, 35), static_cast<std::ptrdiff_t>(win(35))},
      {"dip just past the range", dipAt(100, 65), static_cast<std::ptrdiff_t>(win(35))},
      {"all NaN", nans, static_cast<std::ptrdiff_t>(win(50))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Below 3520 samples (eleven windows) the answer is half the length, 3519 / 2 = 1759. For 100
    // windows the search covers 35 to 64: a dip at 65 is not seen, and among equal windows the
    // first wins. If every window is NaN, the middle is returned.
    EXPECT_EQ(SpeechChunker::quietestMiddle(c.samples), c.want);
  }
}

TEST(SpeechChunker, SpeechSecondsAndQuietestOffsetOfASlice) {
  std::vector<float> s(win(10) + 100, 0.0F);
  addTone(s, win(2), win(3), 0.1F);
  addTone(s, win(10), 100, 0.5F);  // a partial window at the end is never measured
  // Windows 2 to 4 are above the threshold, and three times 0.02 s is 0.06 s.
  EXPECT_DOUBLE_EQ(SpeechChunker::speechSeconds(s, 0.05F), 0.06);
  EXPECT_DOUBLE_EQ(SpeechChunker::speechSeconds(s, 0.1F), 0.0);  // strictly greater
  EXPECT_DOUBLE_EQ(SpeechChunker::speechSeconds(std::span(s).first(319), 0.0F), 0.0);

  // Without one full window there is nothing to measure, and the offset falls back to 0.
  EXPECT_EQ(SpeechChunker::quietestOffset(std::span(s).first(319)), 0);
  // The slice starts with the three loud windows, so the first silent one is at 3 * 320 = 960,
  // counted from the start of the slice and not of s.
  EXPECT_EQ(SpeechChunker::quietestOffset(std::span(s).subspan(win(2))), static_cast<std::ptrdiff_t>(win(3)));
}

}  // namespace
}  // namespace quindle::core
