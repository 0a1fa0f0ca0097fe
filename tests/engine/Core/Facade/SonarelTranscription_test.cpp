/*
 * Checks how the facade splits transcription into batches, files and chunks and puts the results
 * back in order, with the transcription itself scripted. RecordingSonarel replaces the one-array
 * transcribe in which the batch and file entry points end, and notes the options and overlap of
 * the calls. RunRecordingSonarel replaces the step below, runTranscribeTask, so that the real
 * chunking above it runs. An array's first sample serves as its name all the way from input to
 * result text. Calls may arrive on several threads, so the recorded state sits behind a mutex or
 * in atomics.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Facade/Sonarel.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A facade whose one-array transcription is scripted: it records how the batching above it calls it and
// answers with a result naming the array (its first sample), after a short pause so that the items of a
// batch overlap.
class RecordingSonarel : public Sonarel {
 public:
  RecordingSonarel() : Sonarel(quietConfig()) {}

  // `completedBefore` is the number of calls that had finished when this one was recorded, which
  // is how the tests see where one batch ends and the next begins.
  struct Call {
    int item = 0;
    int completedBefore = 0;
    // Empty both when the call came without options and when its options named no language.
    std::optional<std::string> language;
  };

  std::vector<TranscriptionResult> transcribe(std::span<const float> audioArray,
                                              const std::optional<DecodingOptions>& decodeOptions,
                                              const TranscriptionCallback& callback) override {
    // The array must not be empty. The cast cuts off any fraction, so callers pass whole numbers.
    const int item = static_cast<int>(audioArray.front());
    // Taken before the lock, yet the maximum stays right: the call whose increment reaches the
    // peak carries the peak value itself.
    const int running = ++inFlight_;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({item, completed_, decodeOptions ? decodeOptions->language : std::nullopt});
      maxInFlight_ = std::max(maxInFlight_, running);
    }
    // A gate of 0 holds nothing. After holdUntilInFlight(2, 4), items 0 to 3 wait for a partner
    // and item 4 goes straight through.
    if (const int gate = gate_.load(); gate > 0 && item < heldBelow_.load()) {
      // Held until `gate` calls run at once, so that a loaded machine cannot stagger calls that were all
      // started together; a bound below the gate shows as a wait that runs out.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (inFlight_.load() < gate && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (callback) {
      TranscriptionProgress progress;
      // A value that no array position in these tests has, so an id the batching failed to replace
      // would stand out.
      progress.windowId = 99;
      (void)callback(progress);
    }
    // Also keeps a call counted as running after it passes the gate, long enough for its partners,
    // which look once a millisecond, to see the full count and pass too.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    --inFlight_;
    {
      // Counted before the call returns or throws, so a batch started after this one has ended
      // sees all of its calls as completed, failed ones included.
      std::lock_guard lock(mutex_);
      ++completed_;
    }
    // Negative items are the scripted failures; they throw only after being recorded and counted
    // like the others.
    if (item < 0) throw WhisperError::decodingFailed("scripted failure of item " + std::to_string(item));
    TranscriptionResult result;
    result.text = "item " + std::to_string(item);
    return {result};
  }
  using Sonarel::transcribe;

  // Calls are recorded in the order their threads arrive, so they are sorted by item to let tests
  // compare them with input positions.
  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    auto sorted = calls_;
    std::sort(sorted.begin(), sorted.end(), [](const Call& a, const Call& b) { return a.item < b.item; });
    return sorted;
  }
  // Every call of an item below `below` waits until this many run at once (at most 10 s).
  void holdUntilInFlight(int calls, int below = std::numeric_limits<int>::max()) {
    // The bound is stored before the gate, so a call that sees the new gate also sees its bound.
    // Set both before starting a batch.
    heldBelow_ = below;
    gate_ = calls;
  }
  [[nodiscard]] int maxInFlight() const {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }

 private:
  // Static because it runs to build the base class, before any member of this class exists.
  static SonarelConfig quietConfig() {
    SonarelConfig config;
    config.download = false;
    config.load = false;
    return config;
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  int completed_ = 0;
  int maxInFlight_ = 0;
  // Atomic instead of guarded by the mutex, because held calls poll it in a loop while others
  // still need the lock to record themselves.
  std::atomic<int> inFlight_{0};
  std::atomic<int> gate_{0};
  std::atomic<int> heldBelow_{std::numeric_limits<int>::max()};
};

// Builds one array per number, with every sample equal to that number, so the scripted transcribe
// can read the item back from the first sample.
std::vector<std::vector<float>> arrays(std::initializer_list<int> items) {
  std::vector<std::vector<float>> out;
  for (int item : items) out.push_back(std::vector<float>(160, static_cast<float>(item)));
  return out;
}

DecodingOptions withWorkers(std::int64_t workers, std::optional<std::string> language = std::nullopt) {
  DecodingOptions options;
  options.concurrentWorkerCount = workers;
  options.language = std::move(language);
  return options;
}

// Turns an outcome into one comparable string. A successful outcome must hold at least one result,
// since the first is read unchecked.
std::string textOf(const TranscriptionOutcome& outcome) {
  if (const auto* results = std::get_if<std::vector<TranscriptionResult>>(&outcome)) return results->front().text;
  try {
    // A stored exception can only be examined by throwing it again. The WhisperError handler
    // stands first so that its own message() is used.
    std::rethrow_exception(std::get<std::exception_ptr>(outcome));
  } catch (const WhisperError& e) {
    return "error: " + e.message();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

std::vector<std::string> textsOf(const std::vector<TranscriptionOutcome>& outcomes) {
  std::vector<std::string> out;
  for (const auto& o : outcomes) out.push_back(textOf(o));
  return out;
}

TEST(SonarelBatching, TwoWorkersRunFiveArraysAsBatchesOfTwoTwoAndOne) {
  RecordingSonarel engine;
  // The two calls of each full batch are held until both run, so that a loaded machine cannot stagger
  // them; the last batch has one call, which runs alone.
  engine.holdUntilInFlight(2, 4);
  // The callback is run by both calls of a batch at once, so the list needs a lock of its own.
  std::mutex seenMutex;
  std::vector<std::int64_t> windowIds;
  const auto outcomes = engine.transcribeWithResults(arrays({0, 1, 2, 3, 4}), withWorkers(2),
                                                     [&](const TranscriptionProgress& p) -> std::optional<bool> {
                                                       std::lock_guard lock(seenMutex);
                                                       windowIds.push_back(p.windowId);
                                                       return std::nullopt;
                                                     });
  EXPECT_THAT(textsOf(outcomes), ElementsAre("item 0", "item 1", "item 2", "item 3", "item 4"));
  std::vector<int> completedBefore;
  // In item order, 0 and 1 see no finished call, 2 and 3 see the first two, and 4 sees all four.
  for (const auto& call : engine.calls()) completedBefore.push_back(call.completedBefore);
  EXPECT_THAT(completedBefore, ElementsAre(0, 0, 2, 2, 4)) << "a batch starts when the previous one has finished";
  EXPECT_EQ(engine.maxInFlight(), 2);
  // Ids arrive in whichever order the threads get there.
  std::sort(windowIds.begin(), windowIds.end());
  EXPECT_THAT(windowIds, ElementsAre(0, 1, 2, 3, 4)) << "each array's position replaces the window id";
}

TEST(SonarelBatching, NoWorkerBoundRunsEverythingAtOnce) {
  // Zero and negative counts both mean that there is no bound.
  for (std::int64_t workers : {0, -3}) {
    SCOPED_TRACE(workers);
    RecordingSonarel engine;
    // No call may go on before all five are running, so any bound would show as a lower peak after
    // the wait runs out.
    engine.holdUntilInFlight(5);
    const auto outcomes = engine.transcribeWithResults(arrays({0, 1, 2, 3, 4}), withWorkers(workers), {});
    EXPECT_EQ(outcomes.size(), 5u);
    EXPECT_EQ(engine.maxInFlight(), 5);
    for (const auto& call : engine.calls()) EXPECT_EQ(call.completedBefore, 0);
  }
}

TEST(SonarelBatching, EachArrayGetsTheOptionsAtItsOwnPosition) {
  RecordingSonarel engine;
  const std::vector<std::optional<DecodingOptions>> options{withWorkers(1, "de"), withWorkers(2, "fr"), std::nullopt,
                                                            withWorkers(0, "es"), withWorkers(1, "it")};
  (void)engine.transcribeWithOptions(arrays({0, 1, 2, 3, 4}), options, {});
  std::vector<std::optional<std::string>> languages;
  // The entries also differ in worker count, but sorting by item makes the comparison independent
  // of how the arrays were batched.
  for (const auto& call : engine.calls()) languages.push_back(call.language);
  EXPECT_THAT(languages, ElementsAre("de", "fr", std::nullopt, "es", "it"));
}

TEST(SonarelBatching, AFailingItemFailsAloneAndCountsMustBalance) {
  RecordingSonarel engine;
  EXPECT_THAT(textsOf(engine.transcribeWithResults(arrays({0, -1, 2}), withWorkers(2), {})),
              ElementsAre("item 0", "error: scripted failure of item -1", "item 2"));
  // This overload drops the error: a failed item becomes an empty optional in its own slot.
  const auto optional = engine.transcribe(arrays({0, -1, 2}), withWorkers(2), {});
  ASSERT_EQ(optional.size(), 3u);
  EXPECT_TRUE(optional[0] && !optional[1] && optional[2]);

  // Four options for five arrays give a single error outcome for the whole request, not one per
  // array.
  const std::vector<std::optional<DecodingOptions>> four(4, withWorkers(2));
  EXPECT_THAT(textsOf(engine.transcribeWithOptions(arrays({0, 1, 2, 3, 4}), four, {})),
              ElementsAre("error: The number of audio arrays and decoding options must be balanced."));
  // Zero arrays and zero options do balance, so this is an empty result and not an error.
  EXPECT_TRUE(engine.transcribeWithOptions({}, {}, {}).empty());
}

// A mono 16-bit WAV whose every sample is `value`, so the scripted transcription can tell the files apart.
void writeWav(const fs::path& path, float value, int samples = 1600) {
  std::ofstream out(path, std::ios::binary);
  // Writes the bytes in host order, which is the little-endian order WAV expects on a
  // little-endian machine.
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 1600 samples give 36 + 3200 = 3236 in
  // a file of 3244 bytes.
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  // Format 1 is plain PCM, followed by one channel and the sample rate. The byte rate is 16000
  // samples of 2 bytes, 32000, and a frame takes 2 bytes of 16 bits.
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(samples * 2);
  // `value` has to stay within -1 to 1 to fit 16 bits. 0.1 becomes 3276.7 and is cut to 3276.
  const auto sample = static_cast<std::int16_t>(value * 32767.0f);
  for (int i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(sample));
}

// Scripted arrays are named by their first sample; files carry small values, so scale them back.
class FileRecordingSonarel : public RecordingSonarel {
 public:
  std::vector<TranscriptionResult> transcribe(std::span<const float> audioArray,
                                              const std::optional<DecodingOptions>& decodeOptions,
                                              const TranscriptionCallback& callback) override {
    std::vector<float> named(audioArray.begin(), audioArray.end());
    // Rounding is needed because the base class truncates: 0.1 comes back from the file as about
    // 0.09998, and ten times that would be cut to item 0 instead of 1.
    named.front() = std::round(named.front() * 10.0f);
    return RecordingSonarel::transcribe(named, decodeOptions, callback);
  }
  using RecordingSonarel::transcribe;
};

TEST(SonarelFiles, AFileThatCannotBeReadFailsAlone) {
  quindle::testing::TempDir dir;
  writeWav(dir / "a.wav", 0.1f);
  writeWav(dir / "c.wav", 0.3f);
  // Exists but holds no valid audio, so it fails while being read, unlike the missing path, which
  // fails the existence check.
  quindle::testing::writeFile(dir / "d.wav", "RIFF but nothing else");
  FileRecordingSonarel engine;
  std::vector<TranscriptionState> states;
  engine.transcriptionStateCallback = [&](TranscriptionState s) { states.push_back(s); };
  const std::vector<std::string> paths{(dir / "a.wav").string(), (dir / "missing.wav").string(),
                                       (dir / "c.wav").string(), (dir / "d.wav").string()};
  const auto outcomes = engine.transcribeWithResults(paths, std::nullopt, {});
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(textOf(outcomes[0]), "item 1");
  EXPECT_EQ(textOf(outcomes[1]), "error: Resource path does not exist " + paths[1]);
  EXPECT_EQ(textOf(outcomes[2]), "item 3");
  EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(outcomes[3])) << "an unreadable file fails alone";
  EXPECT_EQ(engine.calls().size(), 2u) << "only the two readable files were transcribed";
  // The states describe the request as a whole: each appears once, and it still ends as finished
  // although two files failed.
  EXPECT_THAT(states, ElementsAre(TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                                  TranscriptionState::finished));

  const auto optional = engine.transcribe(paths, std::nullopt, {});
  ASSERT_EQ(optional.size(), 4u);
  EXPECT_TRUE(optional[0] && !optional[1] && optional[2] && !optional[3]);
}

TEST(SonarelFiles, OneMissingFileIsReportedAfterItsLoadingTimeIsRecorded) {
  FileRecordingSonarel engine;
  std::vector<TranscriptionState> states;
  engine.transcriptionStateCallback = [&](TranscriptionState s) { states.push_back(s); };
  try {
    (void)engine.transcribeFirst(std::string("/nonexistent/file.wav"), std::nullopt, {});
    FAIL() << "expected a failure";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e.errorCase(), WhisperError::Case::loadAudioFailed);
  }
  // The request stops in the converting state, with neither transcribing nor finished reported
  // after the failure.
  EXPECT_THAT(states, ElementsAre(TranscriptionState::convertingAudio));
  EXPECT_GT(engine.currentTimings().audioLoading, 0);
}

TEST(SonarelLanguage, DetectionNeedsAMultilingualLoadedModelAndAudio) {
  RecordingSonarel engine;
  EXPECT_THROW((void)engine.detectLangauge(std::vector<float>(16000, 0.0f)), WhisperError)
      << "no model folder: loading fails first";
  try {
    (void)engine.detectLanguage("/nonexistent/voice.wav");
    FAIL() << "expected a failure";
  } catch (const WhisperError& e) {
    // The engine has no models here either, yet the error names the path: the file is read before
    // any model is needed.
    EXPECT_EQ(e.message(), "Resource path does not exist /nonexistent/voice.wav");
  }
}

}  // namespace
}  // namespace quindle::engine

namespace quindle::engine {
namespace {

// A facade whose window-loop run is scripted: one result per run, named by the run's length.
class RunRecordingSonarel : public Sonarel {
 public:
  RunRecordingSonarel() : Sonarel(config()) {}

  std::vector<TranscriptionResult> runTranscribeTask(std::span<const float> audioArray,
                                                     const std::optional<DecodingOptions>& decodeOptions,
                                                     const TranscriptionCallback&) override {
    // Chunks may be run at the same time, so the lengths are added under a lock and in order of
    // arrival, not of position.
    std::lock_guard lock(mutex_);
    runLengths.push_back(audioArray.size());
    if (decodeOptions) {
      EXPECT_TRUE(decodeOptions->clipTimestamps.empty()) << "each chunk is decoded whole";
    }
    TranscriptionResult result;
    TranscriptionSegment segment;
    // Every run reports the same segment, 1 to 2 seconds from its own beginning, so a later start
    // in a result can only come from the facade moving the chunk.
    segment.start = 1.0f;
    segment.end = 2.0f;
    segment.seek = 0;
    result.segments.push_back(segment);
    result.text = std::to_string(audioArray.size());
    return {result};
  }

  std::mutex mutex_;
  std::vector<std::size_t> runLengths;

 private:
  static SonarelConfig config() {
    SonarelConfig c;
    c.download = false;
    c.load = false;
    return c;
  }
};

// Speech-like bursts with quiet gaps, so that the chunker finds places to cut.
std::vector<float> burstyAudio(std::size_t samples) {
  std::vector<float> audio(samples, 0.0f);
  for (std::size_t i = 0; i < samples; ++i) {
    // Three seconds of tone, then one of silence, over and over. At 16 kHz, 0.07 radians per
    // sample is a tone of about 178 Hz.
    if ((i / 16000) % 4 != 3) audio[i] = 0.3f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
  }
  return audio;
}

TEST(SonarelChunking, OnlyAudioLongerThanAWindowWithVadIsChunked) {
  DecodingOptions vad;
  vad.chunkingStrategy = ChunkingStrategy::vad;
  // A window is 480000 samples, 30 seconds at 16 kHz, and the limit is inclusive: one more sample
  // brings on chunking. The long case without options is 1440000 samples, or 90 seconds, and still
  // goes through in a single run.
  struct Case {
    const char* name;
    std::size_t samples;
    std::optional<DecodingOptions> options;
    bool chunked;
  } cases[] = {
      {"one window with vad", 480000, vad, false},
      {"one sample more with vad", 480001, vad, true},
      {"long without options", 45 * 60 * 16000 / 30, std::nullopt, false},
      {"long without a strategy", 1000000, DecodingOptions{}, false},
      {"long with vad", 1000000, vad, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecordingSonarel engine;
    const auto audio = burstyAudio(c.samples);
    // This overload is not replaced in the class above, so the facade's own decision to chunk is
    // what runs.
    const auto results = engine.transcribe(std::span<const float>(audio), c.options, {});
    if (!c.chunked) {
      EXPECT_THAT(engine.runLengths, ElementsAre(c.samples));
      continue;
    }
    // Needed before the checks on front and back, which mean something only if they are different
    // chunks.
    ASSERT_GT(engine.runLengths.size(), 1u);
    EXPECT_EQ(results.size(), engine.runLengths.size()) << "one result per chunk, not merged";
    std::size_t total = 0;
    for (std::size_t length : engine.runLengths) {
      EXPECT_LE(length, 480000u);
      total += length;
    }
    // Not an equality, which leaves room for samples that fall between chunks.
    EXPECT_LE(total, c.samples);
    EXPECT_EQ(results.front().seekTime.value_or(0.0f), 0.0f);
    EXPECT_GT(results.back().seekTime.value_or(0.0f), 0.0f) << "later chunks are moved to their place";
    // The script put the segment at 1.0, so anything above it shows that the chunk's offset was
    // added to the segment as well as to seekTime.
    EXPECT_GT(results.back().segments.front().start, 1.0f);
  }
}

}  // namespace
}  // namespace quindle::engine
