#include "engine/Core/Decoding/TranscribeTask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/TaskCancellation.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Text/SegmentSeeker.h"
#include "engine/Core/Tokenizer/BpeTokenizer.h"
#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"
#include "tests/support/ScriptedAudioModels.h"
#include "tests/support/ScriptedSegmentSeeker.h"
#include "tests/support/ScriptedTextDecoder.h"
#include "tests/support/TokenizerFixtures.h"

namespace quindle::engine {
namespace {

using platform::ml::Float16;
using testsupport::DecodeCall;
using testsupport::ScriptedAudioEncoder;
using testsupport::ScriptedFeatureExtractor;
using testsupport::ScriptedSegmentSeeker;
using testsupport::ScriptedTextDecoder;
using testsupport::SeekCall;

// Timestamp tokens count up from kTime0 in steps of 0.02 s, so kTime0 + 1500 marks 30.00 s, the
// end of a full window.
constexpr int kEot = 50257, kSot = 50258, kEn = 50259, kDe = 50261, kTranscribe = 50359, kTime0 = 50364;

std::shared_ptr<const WhisperTokenizer> fixtureTokenizer() {
  testsupport::TokenizerFixture fixture;
  // The language codes have to be in token order, because tests compare the prompt with fixed ids
  // such as kDe, and those ids depend on each language's position.
  const auto codes = testsupport::languageCodesInTokenOrder(testsupport::VocabularyLayout::largeV3);
  const std::vector<std::string_view> views(codes.begin(), codes.end());
  return std::make_shared<WhisperTokenizerWrapper>(
      BpeTokenizer::fromJson(testsupport::tokenizerJson(fixture).dump(), std::nullopt), views);
}

// Collects the engine's log lines at the chosen level while it lives.
class LogCapture {
 public:
  // Sets the level and callback of the shared logger, not of an instance, so two captures alive
  // together would overwrite each other. The callback keeps a pointer to this object and is valid
  // only until the destructor removes it.
  explicit LogCapture(Logging::LogLevel level = Logging::LogLevel::debug) {
    Logging::shared().setLogLevel(level);
    Logging::shared().setLoggingCallback([this](const std::string& m) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(m);
    });
  }
  // Removes the callback before lines_ and mutex_ are destroyed, so that a later log line cannot
  // reach a dead object. The level goes back to none rather than to whatever it was before.
  ~LogCapture() {
    Logging::shared().setLoggingCallback({});
    Logging::shared().setLogLevel(Logging::LogLevel::none);
  }
  // Returns copies made under the lock, in the order they were logged, so a test can inspect them
  // while logging continues. The prefix is matched at the very start of the line.
  [[nodiscard]] std::vector<std::string> startingWith(std::string_view prefix) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

 private:
  // Mutable so that the const reader can lock it. The callback runs on whichever thread logs.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The loop's components, all scripted, and the task over them.
struct Pipeline {
  Pipeline() {
    decoder->tokenizer = tokenizer;
    text = tokenizer->encode(" hello world");
    // The default script captures this, so a Pipeline must stay where it was built: a copy's or
    // moved object's script would still point at the old one.
    decoder->script = [this](const DecodeCall& call, const TranscriptionCallback&) { return plainResult(call); };
  }
  // A window's text: timestamp, the words, timestamp, end of text.
  DecodingResult plainResult(const DecodeCall& call) const {
    // The language echoes the one the attempt was given and falls back to "en". A test that sees
    // "en" in the result may therefore be looking at an attempt that had no language at all.
    DecodingResult r;
    r.language = call.options.language.value_or("en");
    r.tokens = {kTime0};
    r.tokens.insert(r.tokens.end(), text.begin(), text.end());
    r.tokens.push_back(kTime0 + 1500);
    r.tokens.push_back(kEot);
    r.text = "<|0.00|> hello world<|30.00|>";
    r.temperature = call.temperature;
    return r;
  }
  // Builds the task on first use and then returns the same one, so flags, callbacks and
  // accumulated timings carry over between calls within a test. The task shares the scripted
  // parts, so a script changed later still takes effect.
  TranscribeTask& task() {
    if (!task_)
      task_ =
          std::make_unique<TranscribeTask>(TranscriptionTimings{}, progress, encoder, mel, seeker, decoder, tokenizer);
    return *task_;
  }
  // Destroys the task while the scripted parts live on. A later call to task() would build a fresh
  // one with empty timings.
  void dropTask() { task_.reset(); }

  std::shared_ptr<const WhisperTokenizer> tokenizer = fixtureTokenizer();
  std::shared_ptr<ScriptedFeatureExtractor> mel = std::make_shared<ScriptedFeatureExtractor>();
  std::shared_ptr<ScriptedAudioEncoder> encoder = std::make_shared<ScriptedAudioEncoder>();
  std::shared_ptr<ScriptedSegmentSeeker> seeker = std::make_shared<ScriptedSegmentSeeker>();
  std::shared_ptr<ScriptedTextDecoder> decoder = std::make_shared<ScriptedTextDecoder>();
  std::shared_ptr<TranscriptionProgressCounter> progress = std::make_shared<TranscriptionProgressCounter>();
  std::vector<int> text;

 private:
  std::unique_ptr<TranscribeTask> task_;
};

// Makes a sawtooth from 0.0 to 0.999 that repeats every 1000 samples. All values are finite, as
// the task requires of its input.
std::vector<float> ramp(std::size_t count) {
  std::vector<float> audio(count);
  for (std::size_t i = 0; i < count; ++i) audio[i] = static_cast<float>(i % 1000) / 1000.0f;
  return audio;
}

TEST(TranscribeTask, AtMostOneSecondOfAudioIsNotDecoded) {
  // At 16,000 samples a second the last case is exactly one second, which pins the limit as
  // inclusive: 16000 samples are still too few to decode.
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{16000}}) {
    SCOPED_TRACE(count);
    Pipeline p;
    const auto result = p.task().run(ramp(count));
    EXPECT_TRUE(p.mel->windows.empty());
    EXPECT_TRUE(p.decoder->calls.empty());
    EXPECT_TRUE(result.segments.empty());
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.language, "en");
    // Even a run that decodes nothing has to finish its progress, otherwise a caller waiting for
    // completion would wait forever. With a count of 0 both sides are 0.
    EXPECT_EQ(p.progress->totalUnitCount(), static_cast<std::int64_t>(count));
    EXPECT_EQ(p.progress->completedUnitCount(), p.progress->totalUnitCount());
  }
}

// The no-speech test with the engine's own segment seeker: a window whose no-speech probability is 0.7
// is dropped when its average log-probability is -1.0 (not above the threshold) and kept at -0.9.
TEST(TranscribeTask, AWindowJudgedSilentIsSkippedUnlessItsTextIsLikely) {
  const struct {
    float avgLogProb;
    bool skipped;
  } cases[] = {{-1.0f, true}, {-0.9f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.avgLogProb);
    Pipeline p;
    p.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback&) {
      DecodingResult r = p.plainResult(call);
      r.noSpeechProb = 0.7f;
      r.avgLogProb = c.avgLogProb;
      // The false flag says no retry is needed although a reason is given, so the temperature loop
      // must stop after the first attempt.
      r.fallback = DecodingFallback{false, "silence"};
      return r;
    };
    // Pipeline's own task is wired to the scripted seeker, so this test builds a second task over
    // the same parts with the real one.
    TranscribeTask task(TranscriptionTimings{}, p.progress, p.encoder, p.mel, std::make_shared<SegmentSeeker>(),
                        p.decoder, p.tokenizer);
    const auto result = task.run(ramp(480000));
    EXPECT_EQ(p.decoder->calls.size(), 1u) << "silence is not decoded again";
    EXPECT_EQ(result.segments.empty(), c.skipped);
    EXPECT_EQ(result.text, c.skipped ? "" : "hello world");
  }
}

TEST(TranscribeTask, WalksLongAudioInThirtySecondWindowsPaddedWithZeros) {
  Pipeline p;
  // The probes are sample positions inside a window. In the last window 39999 is the final real
  // sample, 960000 + 39999 = 999999, and 40000 is the first padded one.
  p.mel->probes = {0, 39999, 40000, 479999};
  std::vector<std::vector<TranscriptionSegment>> discovered;
  p.task().segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>& s) { discovered.push_back(s); };
  const auto audio = ramp(1'000'000);
  const auto result = p.task().run(audio);

  ASSERT_EQ(p.seeker->seekCalls.size(), 3u);
  // 1,000,000 samples split into 480,000 + 480,000 + 40,000. The last size is the real audio left,
  // while the extractor still receives the full 480,000 samples.
  const int seeks[] = {0, 480000, 960000}, sizes[] = {480000, 480000, 40000};
  for (int w = 0; w < 3; ++w) {
    SCOPED_TRACE(w);
    const auto& call = p.seeker->seekCalls[w];
    EXPECT_EQ(call.currentSeek, seeks[w]);
    EXPECT_EQ(call.segmentSize, sizes[w]);
    // The count is taken before the window's own segment is added, so it reads 0, 1 and 2.
    EXPECT_EQ(call.allSegmentsCount, w);
    EXPECT_EQ(call.sampleRate, 16000);
    EXPECT_EQ(call.timeToken, kTime0);
    EXPECT_EQ(call.specialToken, kEot);
    EXPECT_EQ(p.mel->windows[w].length, 480000);
    EXPECT_EQ(p.mel->probed[w][0], audio[seeks[w]]);
    EXPECT_EQ(p.decoder->calls[w].encoderFirstValue, w);
  }
  // The last window holds the last 40,000 samples and zeros after them.
  EXPECT_EQ(p.mel->probed[2][1], audio[999999]);
  // The ramp's last sample is 0.999, so the zero right after it can only come from padding.
  EXPECT_EQ(p.mel->probed[2][2], 0.0f);
  EXPECT_EQ(p.mel->probed[2][3], 0.0f);

  ASSERT_EQ(discovered.size(), 3u);
  ASSERT_EQ(result.segments.size(), 3u);
  EXPECT_EQ(result.segments[2].seek, 960000);
  EXPECT_EQ(result.text, "hello world hello world hello world");
  EXPECT_EQ(p.progress->completedUnitCount(), 1'000'000);
  EXPECT_EQ(p.progress->fractionCompleted(), 1.0);
  const auto& t = result.timings;
  EXPECT_EQ(t.totalAudioProcessingRuns, 3);
  EXPECT_EQ(t.totalLogmelRuns, 3);
  EXPECT_EQ(t.totalEncodingRuns, 3);
  EXPECT_EQ(t.totalDecodingWindows, 3);
  EXPECT_EQ(t.totalDecodingFallbacks, 0);
  // 1,000,000 / 16,000 = 62.5 s. The padding of the last window is not counted as input.
  EXPECT_DOUBLE_EQ(t.inputAudioSeconds, 62.5);
  EXPECT_GT(t.fullPipeline, 0);
  EXPECT_GE(t.fullPipeline, t.decodingLoop);
  EXPECT_LT(t.pipelineStart, std::numeric_limits<double>::max());
}

TEST(TranscribeTask, AWarmUpEncodesEachWindowForTheFramesItsAudioFills) {
  const struct {
    std::size_t samples;
    std::vector<int> frames;  // an encoder frame per 320 samples, a window at most
  } cases[] = {{32000, {100}}, {32001, {101}}, {1'000'000, {1500, 1500, 125}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    Pipeline p;
    p.task().warmUp = true;
    const auto warmUp = p.task().run(ramp(c.samples));
    // 32000 / 320 is exactly 100 frames, and one more sample rounds up to 101. For the long input
    // the 40,000 samples left over give 125.
    EXPECT_EQ(p.encoder->warmUpFrames, c.frames);
    EXPECT_EQ(p.decoder->calls.size(), c.frames.size()) << "each window is decoded as in a real run";
    EXPECT_FALSE(warmUp.text.empty());

    // The same task is switched back, which shows that the flag is read at each run. The recorded
    // frames must not grow, since a real run does not ask for a shortened encoding.
    p.task().warmUp = false;
    const auto real = p.task().run(ramp(c.samples));
    EXPECT_EQ(p.encoder->warmUpFrames, c.frames) << "a real run encodes every frame";
    EXPECT_EQ(real.text, warmUp.text);
  }
}

// Compares the whole prompt, not just its start, so text carried over from an earlier window would
// fail the test. The four tokens are start of transcript, language, task and first timestamp.
TEST(TranscribeTask, EveryWindowStartsFromThePrefilledPrompt) {
  Pipeline p;
  p.decoder->isModelMultilingual = true;
  (void)p.task().run(ramp(1'000'000), DecodingOptions({.language = "de"}));
  ASSERT_EQ(p.decoder->calls.size(), 3u);
  for (const auto& call : p.decoder->calls) {
    // Without a prefill model the cache starts empty: every window begins at position 0 with the full prompt.
    EXPECT_EQ(call.startCacheLength, 0);
    EXPECT_EQ(call.initialPrompt,
              (std::vector<int>{kSot, p.tokenizer->convertTokenToId("<|de|>").value(), kTranscribe, kTime0}));
  }
}

// Makes every attempt ask for a retry, so the loop runs through all its temperatures and has to
// settle for the last result instead of failing or dropping the window.
TEST(TranscribeTask, WindowWhereEveryAttemptFallsBackIsDecodedSixTimes) {
  Pipeline p;
  LogCapture log(Logging::LogLevel::info);
  p.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback&) {
    auto r = p.plainResult(call);
    r.tokens = {kTime0, p.text[0] + call.attempt, kTime0 + 1500};  // tells the attempts apart
    r.fallback = DecodingFallback{true, "logProbThreshold"};
    return r;
  };
  const auto result = p.task().run(ramp(480000));

  ASSERT_EQ(p.decoder->calls.size(), 6u);
  // Stepped in half precision: 3 × 0.2 rounds to 0.5996 before the sum.
  const float want[] = {0, 0.2f, 0.4f, 0.5996f, 0.8f, 1.0f};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Both sides are rounded to half precision before comparing. There 0.2 is 0.19995117, and
    // three times that lies midway between 0.59960938 and 0.60009766; the tie goes to the even
    // neighbour, the lower one.
    EXPECT_EQ(Float16(p.decoder->calls[i].temperature), Float16(want[i]));
    EXPECT_EQ(p.decoder->calls[i].startCacheLength, 0) << "inputs not reset after a fallback";
  }
  const auto lines = log.startingWith("Fallback #");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Fallback #1.0 (logProbThreshold)");
  EXPECT_EQ(lines[5], "Fallback #6.0 (logProbThreshold)");
  // Six attempts failed, but the timing holds the zero-based index of the last failure, 5, while
  // the log lines above count from one.
  EXPECT_EQ(result.timings.totalDecodingFallbacks, 5);
  ASSERT_EQ(result.segments.size(), 1u);
  EXPECT_EQ(result.segments[0].tokens[1], p.text[0] + 5);  // the sixth attempt's result is used
  EXPECT_EQ(log.startingWith("Decoding Temperature: ").back(), "Decoding Temperature: 1.0");
}

TEST(TranscribeTask, FallbackCountKeepsTheLastFailedIndexAndShapesTheWindowId) {
  Pipeline p;
  std::vector<std::int64_t> windowIds;
  std::vector<std::optional<bool>> answers;
  p.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback& callback) {
    TranscriptionProgress progress;
    // A marker value: since the caller never sees 99, the task must have replaced the decoder's id
    // with its own.
    progress.windowId = 99;
    answers.push_back(callback(progress));
    auto r = p.plainResult(call);
    // The attempt number runs on across windows here. If it started again at 0, the second window
    // would fall back too and there would be more than four calls.
    if (call.attempt < 2) r.fallback = DecodingFallback{true, "compressionRatioThreshold"};
    return r;
  };
  const auto result = p.task().run(ramp(960000), std::nullopt, [&](const TranscriptionProgress& progress) {
    windowIds.push_back(progress.windowId);
    return std::optional<bool>(progress.windowId != 0);
  });
  // Window 1: attempts at 0, 0.2 (both fall back) and 0.4; window 2: one attempt.
  ASSERT_EQ(p.decoder->calls.size(), 4u);
  // Attempts 0 and 1 both failed, and the index of the later one, 1, is kept. The second window
  // succeeds at once and leaves it unchanged.
  EXPECT_EQ(result.timings.totalDecodingFallbacks, 1);
  // The ids follow from these two totals: 0 − 0 for the first attempt, 0 − 0 after failure index
  // 0, 0 − 1 after failure index 1, and 1 − 1 in the second window.
  EXPECT_EQ(result.timings.totalDecodingWindows, 2);
  // windowId = windows decoded − fallbacks, as the caller sees it; the caller's answer reaches the decoder.
  EXPECT_EQ(windowIds, (std::vector<std::int64_t>{0, 0, -1, 0}));
  EXPECT_EQ(answers, (std::vector<std::optional<bool>>{false, false, true, false}));
}

// Starts the second run from inside the decoder, on the same thread, so the first is certain to be
// in progress. The refusal must be an exception, not a wait, since waiting here would deadlock.
TEST(TranscribeTask, RefusesASecondRunWhileOneRuns) {
  Pipeline p;
  bool refused = false;
  p.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback&) {
    try {
      (void)p.task().run(ramp(480000));
    } catch (const std::logic_error&) {
      refused = true;
    }
    return p.plainResult(call);
  };
  const auto result = p.task().run(ramp(480000));
  EXPECT_TRUE(refused);
  EXPECT_EQ(result.segments.size(), 1u);
  // Clears the script so that the last run does not start another one inside itself.
  p.decoder->script = {};
  EXPECT_NO_THROW((void)p.task().run(ramp(480000))) << "the task stays usable after a run";
}

// The decoder may hold on to the callback it was given, so the callback must notice that its task
// is gone and answer nullopt rather than touch freed memory.
TEST(TranscribeTask, CallbackOutlivingTheTaskAnswersNothing) {
  Pipeline p;
  TranscriptionCallback kept;
  p.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback& callback) {
    kept = callback;
    return p.plainResult(call);
  };
  int calls = 0;
  (void)p.task().run(ramp(480000), std::nullopt, [&](const TranscriptionProgress&) {
    ++calls;
    return std::optional<bool>(true);
  });
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept(TranscriptionProgress{}), true);
  p.dropTask();
  EXPECT_EQ(kept(TranscriptionProgress{}), std::nullopt);
  // The script stores the callback without calling it, so the single count comes from the call
  // made before dropTask(). The call after it never reached the caller's function.
  EXPECT_EQ(calls, 1);
}

TEST(TranscribeTask, SeekThatDoesNotAdvanceMovesOnByTheWindowInsteadOfRepeatingIt) {
  Pipeline p;
  LogCapture log(Logging::LogLevel::error);
  p.seeker->seekScript = [](const SeekCall& call, const DecodingResult& result) {
    // Returning the current seek unchanged would make a loop that trusts the seeker decode the
    // same window forever. The task has to add the window size itself: 0, 480000, 960000.
    return SeekPointAndSegments{call.currentSeek,
                                std::vector<TranscriptionSegment>{ScriptedSegmentSeeker::wholeWindow(call, result)}};
  };
  const auto result = p.task().run(ramp(1'000'000));
  ASSERT_EQ(p.seeker->seekCalls.size(), 3u);
  EXPECT_EQ(p.seeker->seekCalls[1].currentSeek, 480000);
  EXPECT_EQ(p.seeker->seekCalls[2].currentSeek, 960000);
  EXPECT_EQ(result.segments.size(), 3u);
  // The prefix ends in 0 and the later seeks begin with 4 and 9, so only the first window's line
  // can match.
  EXPECT_EQ(log.startingWith("Seek did not advance past 0").size(), 1u);
  EXPECT_EQ(p.progress->completedUnitCount(), 1'000'000);
}

TEST(TranscribeTask, SilentWindowsMoveTheSeekWithoutCollectingOrProgress) {
  Pipeline p;
  std::vector<std::int64_t> progressSeen;
  int window = 0;
  p.seeker->seekScript = [&](const SeekCall& call, const DecodingResult& result) {
    // Progress is read while the seeker runs. The second reading is still 0, which shows that the
    // silent window before it moved the seek but not the progress.
    progressSeen.push_back(p.progress->completedUnitCount());
    // No segments at all, as opposed to an empty list, is how the seeker reports a silent window.
    if (window++ == 0) return SeekPointAndSegments{call.currentSeek + call.segmentSize, std::nullopt};
    return SeekPointAndSegments{call.currentSeek + call.segmentSize,
                                std::vector<TranscriptionSegment>{ScriptedSegmentSeeker::wholeWindow(call, result)}};
  };
  int discovered = 0;
  p.task().segmentDiscoveryCallback = [&](const auto&) { ++discovered; };
  const auto result = p.task().run(ramp(960000));
  EXPECT_EQ(progressSeen, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(discovered, 1);
  EXPECT_EQ(result.segments.size(), 1u);
  // Two windows went through the decoder, but only the one that yielded segments is counted.
  EXPECT_EQ(result.timings.totalDecodingWindows, 1);
  // No reset after the silent window: the second window decodes where the first left the cache.
  ASSERT_EQ(p.decoder->calls.size(), 2u);
  EXPECT_EQ(p.decoder->calls[1].startCacheLength, 7);
}

TEST(TranscribeTask, DetectsTheLanguageAtEveryAttemptWhenAsked) {
  Pipeline p;
  p.decoder->isModelMultilingual = true;
  p.decoder->detection = [](const DecodeCall& call) -> std::optional<DecodingResult> {
    if (call.attempt == 1) return std::nullopt;  // the second detection fails
    DecodingResult r;
    r.language = "de";
    r.timings = TranscriptionTimings{};
    r.timings->decodingPredictions = 0.25;
    return r;
  };
  p.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback&) {
    auto r = p.plainResult(call);
    // Forces a second attempt, because detection is repeated per attempt and a single one would
    // not show it.
    if (call.attempt == 0) r.fallback = DecodingFallback{true, "logProbThreshold"};
    return r;
  };
  const auto result = p.task().run(ramp(480000), DecodingOptions({.detectLanguage = true}));
  ASSERT_EQ(p.decoder->detections.size(), 2u);
  ASSERT_EQ(p.decoder->calls.size(), 2u);
  EXPECT_EQ(p.decoder->calls[0].options.language, "de");
  EXPECT_EQ(p.decoder->calls[0].initialPrompt[1], kDe);
  // A failed detection is swallowed: the attempt decodes without a language.
  EXPECT_EQ(p.decoder->calls[1].options.language, std::nullopt);
  // This is the default of plainResult for the second attempt, which had no language. The "de"
  // detected for the discarded first attempt does not survive.
  EXPECT_EQ(result.language, "en");
  // Only the successful detection reported timings, so its 0.25 is added once.
  EXPECT_DOUBLE_EQ(result.timings.decodingPredictions, 0.25);

  Pipeline english;
  // Reuses the detection script but leaves the multilingual flag at its default, so an empty list
  // means that the task never asked.
  english.decoder->detection = p.decoder->detection;
  (void)english.task().run(ramp(480000), DecodingOptions({.detectLanguage = true}));
  EXPECT_TRUE(english.decoder->detections.empty()) << "an English-only model detects nothing";
}

TEST(TranscribeTask, WordTimestampsGetTheWindowAndMayPushTheSeek) {
  Pipeline p;
  p.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback&) {
    auto r = p.plainResult(call);
    r.cache = DecodingCache{};
    // Word timing needs the decoder's alignment weights. Without them the option has no effect, as
    // the noWeights pipeline at the end shows.
    r.cache->alignmentWeights = platform::ml::MultiArray({224, 8}, platform::ml::DataType::float16);
    return r;
  };
  p.seeker->seekScript = [](const SeekCall& call, const DecodingResult& result) {
    auto whole = ScriptedSegmentSeeker::wholeWindow(call, result);
    auto empty = whole;
    empty.start = empty.end;  // dropped after word timing
    return SeekPointAndSegments{call.currentSeek + call.segmentSize, std::vector<TranscriptionSegment>{whole, empty}};
  };
  p.seeker->wordScript = [](const testsupport::WordTimestampCall& call) {
    auto segments = call.segments;
    // Only the first window overruns: its words end at 31 s, past the 30 s window, so the next
    // seek is 31 × 16,000 = 496,000 instead of 480,000.
    if (call.seek == 0) segments[0].end = 31.0f;  // the words run past the window
    return std::optional(segments);
  };
  const auto result = p.task().run(ramp(1'000'000), DecodingOptions({.wordTimestamps = true}));
  ASSERT_GE(p.seeker->wordCalls.size(), 2u);
  const auto& first = p.seeker->wordCalls[0];
  EXPECT_EQ(first.seek, 0);
  EXPECT_EQ(first.segmentSize, 480000);
  EXPECT_EQ(first.alignmentShape, (std::vector<int>{224, 8}));
  EXPECT_EQ(first.prependPunctuations, "\"'\u201C\u00BF([{-");
  EXPECT_EQ(first.appendPunctuations, "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001");
  // Both segments reach word timing, the zero-length one included. It is removed only afterwards,
  // which the start and end check on the result confirms.
  EXPECT_EQ(first.segments.size(), 2u);
  // The next window starts where the words ended, 31 s in.
  EXPECT_EQ(p.seeker->wordCalls[1].seek, 496000);
  EXPECT_FLOAT_EQ(p.seeker->wordCalls[1].lastSpeechTimestamp, 31.0f);
  for (const auto& s : result.segments) EXPECT_LT(s.start, s.end);
  EXPECT_EQ(result.timings.totalTimestampAlignmentRuns, static_cast<double>(p.seeker->wordCalls.size()));

  Pipeline noWeights;
  (void)noWeights.task().run(ramp(480000), DecodingOptions({.wordTimestamps = true}));
  EXPECT_TRUE(noWeights.seeker->wordCalls.empty());
}

TEST(TranscribeTask, CancellationEndsTheRunAtTheNextCheck) {
  Pipeline p;
  p.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback&) {
    // Cancelling from inside the decoder leaves that call free to return normally. The run throws
    // at a later check, before the second window's features are computed.
    p.task().cancel();
    return p.plainResult(call);
  };
  EXPECT_THROW((void)p.task().run(ramp(1'000'000)), CancellationError);
  EXPECT_EQ(p.mel->windows.size(), 1u);
  EXPECT_EQ(p.decoder->calls.size(), 1u);

  // A stop asked of the caller's own scope reaches the task as well.
  Pipeline outer;
  std::stop_source stop;
  outer.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback&) {
    stop.request_stop();
    return outer.plainResult(call);
  };
  // The scope has to be alive while run() executes, since that is how the caller's token reaches
  // the task.
  CancellationScope scope(stop.get_token());
  EXPECT_THROW((void)outer.task().run(ramp(1'000'000)), CancellationError);
  EXPECT_EQ(outer.decoder->calls.size(), 1u);
}

TEST(TranscribeTask, RefusesSamplesThatAreNotNumbers) {
  const struct {
    const char* name;
    float bad;
  } cases[] = {{"nan", std::numeric_limits<float>::quiet_NaN()},
               {"inf", std::numeric_limits<float>::infinity()},
               {"-inf", -std::numeric_limits<float>::infinity()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p;
    auto audio = ramp(100000);
    // An odd position far from both ends, so the index in the message shows that the samples were
    // really searched.
    audio[54321] = c.bad;
    try {
      (void)p.task().run(audio);
      ADD_FAILURE() << "accepted";
    } catch (const WhisperError& e) {
      EXPECT_EQ(e.errorCase(), WhisperError::Case::audioProcessingFailed);
      EXPECT_NE(e.message().find("Audio sample 54321 is not a finite number"), std::string::npos) << e.message();
    }
    // The samples are checked before the first window is cut, so a bad value late in the audio
    // costs no model work.
    EXPECT_TRUE(p.mel->windows.empty());
  }
}

// A stage that returns nothing must end the run with an error naming that stage, so that a mel
// failure can be told from an encoder failure.
TEST(TranscribeTask, MissingModelOutputsFailClearly) {
  Pipeline noMel;
  noMel.mel->answerNothing = true;
  try {
    (void)noMel.task().run(ramp(480000));
    ADD_FAILURE() << "no error";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e, WhisperError::transcriptionFailed("Mel output is nil"));
  }
  Pipeline noEncoder;
  noEncoder.encoder->answerNothing = true;
  try {
    (void)noEncoder.task().run(ramp(480000));
    ADD_FAILURE() << "no error";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e, WhisperError::transcriptionFailed("Encoder output is nil"));
  }
}

TEST(TranscribeTask, ThreeHoursOfSilenceEndWithAnEmptyResult) {
  Pipeline p;
  p.seeker->seekScript = [](const SeekCall& call, const DecodingResult&) {
    return SeekPointAndSegments{call.currentSeek + call.segmentSize, std::nullopt};
  };
  // 3 × 3600 × 16,000 = 172,800,000 samples, which is 360 windows of 480,000 and about 690 MB of
  // floats.
  const std::vector<float> silence(std::size_t{3} * 3600 * 16000, 0.0f);
  const auto result = p.task().run(silence);
  EXPECT_EQ(p.decoder->calls.size(), 360u);
  EXPECT_TRUE(result.segments.empty());
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.timings.totalDecodingWindows, 0);
  // Silent windows do not move the progress themselves, so it has to be brought to the total when
  // the run ends.
  EXPECT_EQ(p.progress->completedUnitCount(), static_cast<std::int64_t>(silence.size()));
}

TEST(TranscribeTask, ClipsBeyondTheAudioAreHeldToIt) {
  Pipeline p;
  // Clips 2–100 s and 200–300 s over 40 s of audio: one window of 38 s, then nothing.
  const auto result = p.task().run(ramp(640000), DecodingOptions({.clipTimestamps = {2.0f, 100.0f, 200.0f, 300.0f}}));
  ASSERT_EQ(p.seeker->seekCalls.size(), 2u);
  // 2 s is sample 32,000. The clip's end is cut from 1,600,000 to 640,000, leaving 608,000
  // samples, seen as one window of 480,000 and one of 128,000. The second clip starts past the
  // audio and adds nothing.
  EXPECT_EQ(p.seeker->seekCalls[0].currentSeek, 32000);
  EXPECT_EQ(p.seeker->seekCalls[0].segmentSize, 480000);
  EXPECT_EQ(p.seeker->seekCalls[1].segmentSize, 128000);
  // Progress counts the clipped samples, not the whole input: 640,000 − 32,000.
  EXPECT_EQ(p.progress->totalUnitCount(), 608000);
  EXPECT_EQ(p.progress->completedUnitCount(), 608000);
  EXPECT_DOUBLE_EQ(result.timings.inputAudioSeconds, 38.0);
}

TEST(TranscribeTask, TimingsAddUpAcrossRunsAndTextDropsSpecialTokens) {
  Pipeline p;
  p.decoder->script = [&](const DecodeCall& call, const TranscriptionCallback&) {
    auto r = p.plainResult(call);
    // Puts a language token among the words. The expected text shows no trace of it, so the final
    // text is stripped of special tokens.
    r.tokens.insert(r.tokens.begin() + 1, kEn);
    r.timings = TranscriptionTimings{};
    r.timings->firstTokenTime = 1000.0 + call.attempt;
    r.timings->decodingPredictions = 0.5;
    r.timings->totalDecodingLoops = 10;
    r.timings->totalKVUpdateRuns = 9;
    return r;
  };
  const auto first = p.task().run(ramp(480000));
  EXPECT_EQ(first.text, "hello world");
  const double start = first.timings.pipelineStart;
  const auto second = p.task().run(ramp(480000));
  const auto& t = second.timings;
  // The start and the first token time are points in time and keep their first values, while
  // durations and counters are summed over both runs: 0.5 + 0.5, 10 + 10, 9 + 9.
  EXPECT_EQ(t.pipelineStart, start);
  EXPECT_EQ(t.firstTokenTime, 1000.0);
  EXPECT_DOUBLE_EQ(t.decodingPredictions, 1.0);
  EXPECT_EQ(t.totalDecodingLoops, 20);
  EXPECT_EQ(t.totalKVUpdateRuns, 18);
  EXPECT_EQ(t.totalDecodingWindows, 2);
  EXPECT_EQ(t.totalLogmelRuns, 2);
}

TEST(TranscribeTask, DebugLinesNameTheWindows) {
  Pipeline p;
  p.decoder->isModelMultilingual = true;
  LogCapture log;
  (void)p.task().run(ramp(490000));
  // After one window of 480,000 samples 10,000 remain, less than a second, so they are not decoded
  // and each per-window line appears just once.
  EXPECT_EQ(log.startingWith("Decoding Seek: "), (std::vector<std::string>{"Decoding Seek: 0 (0.00s)"}));
  EXPECT_EQ(log.startingWith("Decoding Window Size: "),
            (std::vector<std::string>{"Decoding Window Size: 480000 (30.00s)"}));
  EXPECT_EQ(log.startingWith("Decoding 0"), (std::vector<std::string>{"Decoding 0.00s - 30.00s"}));
  EXPECT_EQ(log.startingWith("Decoding with temperatures "),
            (std::vector<std::string>{"Decoding with temperatures [0.0, 0.2, 0.4, 0.5996, 0.8, 1.0]"}));
  EXPECT_EQ(log.startingWith("Decoding seek clips: "),
            (std::vector<std::string>{"Decoding seek clips: [(0, 490000)]"}));
  EXPECT_EQ(log.startingWith("Prefill prompt: "),
            (std::vector<std::string>{
                "Prefill prompt: [\"<|startoftranscript|>\", \"<|en|>\", \"<|transcribe|>\", \"<|0.00|>\"]"}));
  EXPECT_EQ(log.startingWith("[0.00 --> 30.00]").size(), 1u);
}

}  // namespace
}  // namespace quindle::engine
