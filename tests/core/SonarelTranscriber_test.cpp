// The transcriber's engines: loading once for all callers, the fallback engine, the engine call, the
// model operations, and the helper restart after a timed transcription.
#include "core/SonarelTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/EngineHelperError.h"
#include "core/TranscriberError.h"
#include "tests/support/ScriptedSpeechEngine.h"

using namespace quindle;
using core::SonarelTranscriber;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::EngineCall;
using testsupport::ModelHome;
using testsupport::Recording;
using testsupport::ScriptedEngines;

namespace {

// Set during static initialization, before a test runs, because some tests below compare German
// error messages word for word.
[[maybe_unused]] const bool kGerman = [] { return ::setenv("LANGUAGE", "de", 1) == 0; }();

constexpr const char* kVariant = "openai_whisper-large-v3_turbo";

// The capture takes the stderr of the whole process, so lines written by other threads while f
// runs are included. GoogleTest allows one capture at a time: calls must not be nested or overlap.
std::string stderrOf(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// Passing no helper path makes the transcriber use the scripted engines in this process. The
// download can be replaced, so that the tests need no network.
std::unique_ptr<SonarelTranscriber> inProcess(ScriptedEngines& engines,
                                              core::ModelDownload download = core::defaultModelDownload()) {
  return std::make_unique<SonarelTranscriber>(kVariant, SonarelTranscriber::defaultCompute(), std::nullopt,
                                              engines.factory(), std::move(download));
}

// A gate the scripted load waits at until the test opens it.
class Latch {
 public:
  // Reports its arrival before it blocks; that is how a test knows that the load is really under
  // way. Once opened, the latch stays open and later callers pass straight through.
  void wait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Returns at once if the load has already arrived, so the order in which the two threads get
  // here does not matter.
  void waitUntilEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // Both kinds of waiter share one condition variable, hence notify_all; each checks its own
    // flag again after waking.
    changed_.notify_all();
  }

 private:
  // Guards both flags.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// One second of speech between silences: one piece.
const std::vector<float>& shortSpeech() {
  // Built once, on first use. With 0.25 s of padding on each side the piece has 1.5 s, or 24000
  // samples, the number the helper tests below look for.
  static const auto samples = Recording().silence(1).tone(1, 0.1f).silence(1).samples();
  return samples;
}

}  // namespace

// Holds the first load at the latch, lets a second caller arrive meanwhile, then opens it. Both
// callers must get the result of that single load, whether it succeeds or throws.
TEST(SonarelTranscriber, ConcurrentPrepareAndFileBlockShareOneLoadAndItsFailure) {
  ModelHome home;
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing load" : "successful load");
    ScriptedEngines engines;
    Latch latch;
    // The latch comes before the throw, so the failure too happens only when the second caller has
    // had time to join.
    engines.onLoad([&](bool) {
      latch.wait();
      if (fail) throw std::runtime_error("weights are corrupt");
    });
    engines.onRun([](const EngineCall& call) { return testsupport::say("hallo", call); });
    auto transcriber = inProcess(engines);

    auto preparing = std::async(std::launch::async, [&] { transcriber->prepare(); });
    // Without this, the transcription could start first and be the one that loads, and the test
    // would no longer show a caller joining a running load.
    latch.waitUntilEntered();
    auto block =
        std::async(std::launch::async, [&] { return transcriber->transcribeTimed(shortSpeech(), "de", true); });
    // The block has had ample time to find the load running and wait for it; a block that came too
    // late would start a second load and fail the count below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    latch.open();

    if (fail) {
      EXPECT_THROW(preparing.get(), std::runtime_error);
      try {
        (void)block.get();
        ADD_FAILURE() << "the block must see the load's failure";
      } catch (const std::runtime_error& e) {
        // The waiting caller gets the load's own error with its message, not a general one.
        EXPECT_STREQ(e.what(), "weights are corrupt");
      }
      EXPECT_EQ(engines.loads(false), 1);
      // The failure is not kept: the next prepare() loads again.
      engines.onLoad([](bool) {});
      EXPECT_NO_THROW(transcriber->prepare());
      // The count includes the failed attempt: one failed load and one new one.
      EXPECT_EQ(engines.loads(false), 2);
    } else {
      EXPECT_NO_THROW(preparing.get());
      const auto lines = block.get();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, "hallo");
      EXPECT_EQ(engines.loads(false), 1);
      // Nothing blocks here, as the latch is already open; a second load would only show in the
      // count.
      transcriber->prepare();
      EXPECT_EQ(engines.loads(false), 1) << "a loaded engine is not loaded again";
    }
  }
}

// The model is looked for before anything else: even a call with no samples at all fails as
// missing, and no engine is created.
TEST(SonarelTranscriber, WithoutAModelEveryTranscriptionFailsAsModelMissing) {
  ModelHome home(kVariant, false);
  ScriptedEngines engines;
  auto transcriber = inProcess(engines);
  EXPECT_FALSE(transcriber->isModelAvailable());
  // The three entry points run through the same checks. The last one passes an empty recording,
  // which must not be answered with an empty result.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { transcriber->prepare(); },
           [&] { (void)transcriber->transcribe(shortSpeech(), std::nullopt); },
           [&] { (void)transcriber->transcribeTimed({}, std::nullopt, false); },
       }) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const core::TranscriberError& e) {
      EXPECT_EQ(e.which(), core::TranscriberError::Case::modelMissing);
      EXPECT_STREQ(e.what(), "Das Sprachmodell ist noch nicht geladen.");
    }
  }
  EXPECT_EQ(engines.loads(false), 0);
}

TEST(SonarelTranscriber, ALoadedEngineOutlivesItsModelFolder) {
  ModelHome home;
  ScriptedEngines engines;
  engines.onRun([](const EngineCall& call) { return testsupport::say("noch da", call); });
  auto transcriber = inProcess(engines);
  EXPECT_TRUE(transcriber->isModelAvailable());
  transcriber->prepare();
  // From here on availability and ability differ: isModelAvailable() goes by the folder on disk,
  // while the engine already loaded needs it no longer.
  home.removeModel();
  EXPECT_FALSE(transcriber->isModelAvailable());
  EXPECT_EQ(transcriber->transcribe(shortSpeech(), "de"), "noch da");
}

TEST(SonarelTranscriber, FakeEmptyIsOnWhenTheVariableIsPresentEvenEmpty) {
  ModelHome home;
  ScriptedEngines engines;
  // A null value stands for the variable being absent, which is not the same as an empty one.
  struct Case {
    const char* value;
    bool want;
  };
  for (const Case c : {Case{nullptr, false}, Case{"", true}, Case{"0", true}}) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    if (c.value) {
      ::setenv("TARNWICK_FAKE_EMPTY", c.value, 1);
    } else {
      ::unsetenv("TARNWICK_FAKE_EMPTY");
    }
    // Each case builds a new transcriber after the variable has been set. Only its presence
    // counts, so even "0" switches the mode on.
    EXPECT_EQ(inProcess(engines)->fakeEmpty(), c.want);
  }
  ::unsetenv("TARNWICK_FAKE_EMPTY");
}

// An empty answer from the main engine for a piece with speech brings in the fallback, which is
// loaded only then and kept for later transcriptions.
TEST(SonarelTranscriber, InProcessEnginesStartNoHelperAndTheFallbackGetsItsOwnComputeUnits) {
  ModelHome home;
  ScriptedEngines engines;
  // The main engine hears nothing; the fallback hears the speech.
  engines.onRun([](const EngineCall& call) { return testsupport::say(call.fallback ? "gerettet" : "", call); });
  auto transcriber = inProcess(engines);
  EXPECT_EQ(transcriber->helper(), nullptr);
  // Three seconds of tone, not the one second of shortSpeech(), so that an empty answer is clearly
  // suspicious.
  const auto samples = Recording().silence(1).tone(3, 0.1f).silence(1).samples();
  std::string text;
  const std::string log = stderrOf([&] { text = transcriber->transcribe(samples, "de"); });
  EXPECT_EQ(text, "gerettet");
  EXPECT_EQ(engines.loads(true), 1);
  EXPECT_THAT(log, HasSubstr("engine: fallback engine loaded in "));
  EXPECT_THAT(log, HasSubstr("engine: model loaded and warmed up (warm-up "));
  // Once loaded, the fallback stays.
  (void)transcriber->transcribe(samples, "de");
  EXPECT_EQ(engines.loads(true), 1);
}

// A fallback that fails to load does not fail the transcription: the piece stays empty and the log
// says why. The failure is not remembered, so the next transcription tries to load it again.
TEST(SonarelTranscriber, AFallbackThatCannotLoadLeavesThePieceEmptyAndIsTriedAgain) {
  ModelHome home;
  ScriptedEngines engines;
  engines.onLoad([](bool fallback) {
    if (fallback) throw std::runtime_error("no room for a second engine");
  });
  auto transcriber = inProcess(engines);
  const auto samples = Recording().silence(1).tone(3, 0.1f).silence(1).samples();
  // Starts with a text that no engine gives, so the empty string below must have come from the
  // transcription.
  std::string text = "?";
  const std::string log = stderrOf([&] { text = transcriber->transcribe(samples, "de"); });
  EXPECT_EQ(text, "");
  EXPECT_THAT(log, HasSubstr("engine: fallback engine could not load"));
  EXPECT_THAT(log, HasSubstr("engine: piece 0 (3.0s speech) stayed empty"));
  // That message would claim a second reading, and none took place because the fallback never ran.
  EXPECT_THAT(log, Not(HasSubstr("empty twice")));
  (void)transcriber->transcribe(samples, "de");
  // Two attempts for two transcriptions.
  EXPECT_EQ(engines.loads(true), 2);
}

TEST(SonarelTranscriber, AFailingEngineCallIsLoggedAndCountsAsEmpty) {
  ModelHome home;
  ScriptedEngines engines;
  engines.onRun([](const EngineCall& call) -> std::vector<engine::TranscriptionResult> {
    // Only the run with index 0 fails. Its error goes to the log and the piece is treated like one
    // with an empty answer, which earns it another try.
    if (call.index == 0) throw std::runtime_error("decoder exploded");
    return testsupport::say("zweiter Versuch", call);
  });
  auto transcriber = inProcess(engines);
  const auto samples = Recording().silence(1).tone(3, 0.1f).silence(1).samples();
  std::string text;
  const std::string log = stderrOf([&] { text = transcriber->transcribe(samples, "de"); });
  EXPECT_THAT(log, HasSubstr("engine: Whisper error: decoder exploded\n"));
  EXPECT_EQ(text, "zweiter Versuch") << "the failed first try was retried like an empty one";
}

// The count is already 2 straight after recycle(): it loads the new engine itself and does not
// leave that to the next call. The prepare() after shutdown() adds none, because in this process
// shutdown() leaves the engine loaded.
TEST(SonarelTranscriber, RecycleDropsTheEnginesAndLoadsAgain) {
  ModelHome home;
  ScriptedEngines engines;
  auto transcriber = inProcess(engines);
  transcriber->prepare();
  transcriber->recycle();
  EXPECT_EQ(engines.loads(false), 2);
  transcriber->shutdown();  // nothing to stop in process
  transcriber->prepare();
  EXPECT_EQ(engines.loads(false), 2);
}

TEST(SonarelTranscriber, DownloadFetchesTheVariantIntoTheBaseFolderWithProgress) {
  ModelHome home(kVariant, false);
  ScriptedEngines engines;
  std::optional<core::ModelDownloadRequest> asked;
  // Stands in for the real download: it keeps the request for the checks below and reports two
  // steps of progress, but creates no files.
  auto transcriber = inProcess(engines, [&](const core::ModelDownloadRequest& request) {
    asked = request;
    request.progress({0.25, 4000, 1000});
    request.progress({1.0, 4000, 1000});
    return std::filesystem::path(request.downloadBase) / "models";
  });
  std::vector<core::ModelDownloadProgress> seen;
  transcriber->downloadModel([&](const core::ModelDownloadProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->variant, kVariant);
  EXPECT_EQ(asked->repo, "dovetaneinc/sonarel-coreml");
  EXPECT_EQ(asked->downloadBase, home.root() / "Tarnwick");
  EXPECT_TRUE(std::filesystem::is_directory(asked->downloadBase)) << "the base folder is made first";
  // The steps arrive unchanged and in their order.
  EXPECT_EQ(seen, (std::vector<core::ModelDownloadProgress>{{0.25, 4000, 1000}, {1.0, 4000, 1000}}));

  auto failing = inProcess(engines, [](const core::ModelDownloadRequest&) -> std::filesystem::path {
    throw std::runtime_error("no folder matches the variant");
  });
  // An error of the download reaches the caller as it is.
  EXPECT_THROW(failing->downloadModel([](const core::ModelDownloadProgress&) {}), std::runtime_error);
}

namespace {

// Passes settings to the fake helper program through the environment, which a process receives
// when it starts. The object therefore has to exist before a helper is started, and a later change
// affects only helpers started after it.
class FakeHelper {
 public:
  explicit FakeHelper(const std::string& knobs) { ::setenv("QUINDLE_FAKE_HELPER", knobs.c_str(), 1); }
  ~FakeHelper() { ::unsetenv("QUINDLE_FAKE_HELPER"); }
};

}  // namespace

// The footprint in the helper's replies is compared with the limit after a timed transcription:
// 2000 MB is still allowed, 2400 MB leads to a new process.
TEST(SonarelTranscriber, ThroughTheHelperTheFootprintAboveTheLimitRestartsItOnce) {
  // A value set in the surrounding environment would move the limit and make both cases
  // meaningless.
  ASSERT_EQ(std::getenv("TARNWICK_HELPER_MAX_MB"), nullptr) << "the default limit of 2000 MB is tested";
  ModelHome home;
  struct Case {
    const char* name;
    std::string footprint;  // reported in every reply
    bool restart;
  };
  const Case cases[] = {
      {"equal to the limit", "2000", false},
      {"above the limit", "2400", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHelper knobs("text=hallo,footprint=" + c.footprint);
    SonarelTranscriber transcriber(kVariant, SonarelTranscriber::defaultCompute(), QUINDLE_FAKE_HELPER);
    ASSERT_NE(transcriber.helper(), nullptr);
    EXPECT_FALSE(transcriber.helper()->pid().has_value()) << "nothing starts at construction";
    std::string prepared = stderrOf([&] { transcriber.prepare(); });
    EXPECT_THAT(prepared, HasSubstr("engine: helper ready, " + c.footprint + " MB"));
    // Kept to tell later whether the same process is still running.
    const pid_t first = *transcriber.helper()->pid();

    std::string log = stderrOf([&] {
      const auto lines = transcriber.transcribeTimed(shortSpeech(), "de", false);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, "hallo 24000") << "the piece (1 s and its padding) crossed the pipe";
      // The restart goes on after transcribeTimed() has returned. Waiting inside the capture puts
      // its log lines into `log` and makes the second pid final before it is read.
      transcriber.waitForRecycling();
    });
    EXPECT_THAT(log, HasSubstr(", engine memory " + c.footprint + " MB\n"));
    if (c.restart) {
      const pid_t second = *transcriber.helper()->pid();
      EXPECT_NE(second, first);
      // The same number twice, because the new helper is given the same settings and reports 2400
      // MB as well.
      EXPECT_THAT(log, HasSubstr("engine: helper restarted (2400 MB \u2192 2400 MB, "));
      EXPECT_THAT(log, HasSubstr("engine: helper process started (pid " + std::to_string(second) + ")"));
    } else {
      EXPECT_EQ(*transcriber.helper()->pid(), first);
      EXPECT_THAT(log, Not(HasSubstr("helper restarted")));
    }
  }
}

// The helper that ends under a conversion (killed, crashed, gone with the memory) costs that call once: it is made
// again on a new helper. A second end fails the conversion, which must never come back as silence ("" would be
// "nichts erkannt", and the user may delete the only recording). A stop at quit is not an end to make up for.
TEST(SonarelTranscriber, ACallTheHelpersEndCutsShortIsMadeAgainOnceOnANewHelper) {
  ModelHome home;
  const std::string again = "engine: helper ended during a conversion; the call is made again on a new helper";
  {
    SCOPED_TRACE("the helper ends once");
    FakeHelper knobs("text=hallo,crash=2");  // its first request is the load, its second the conversion's call
    SonarelTranscriber transcriber(kVariant, SonarelTranscriber::defaultCompute(), QUINDLE_FAKE_HELPER);
    transcriber.prepare();
    const pid_t first = *transcriber.helper()->pid();
    std::string text;
    const std::string log = stderrOf([&] { text = transcriber.transcribe(shortSpeech(), "de"); });
    // The helper's answer ends with the number of samples it received, so the repeated call
    // carried the whole piece again.
    EXPECT_EQ(text, "hallo 24000");
    EXPECT_THAT(log, HasSubstr(again));
    ASSERT_TRUE(transcriber.helper()->pid().has_value());
    // A different pid shows that the answer came from a new process.
    EXPECT_NE(*transcriber.helper()->pid(), first);
  }
  {
    SCOPED_TRACE("the new helper ends too");
    FakeHelper knobs("text=hallo,crash=2");
    SonarelTranscriber transcriber(kVariant, SonarelTranscriber::defaultCompute(), QUINDLE_FAKE_HELPER);
    transcriber.prepare();
    // Must come after prepare(): the running helper keeps crash=2 and ends at the conversion's
    // call, while its successor gets crash=1 and ends at its first request. Set earlier, it would
    // already break the first load.
    FakeHelper dying("text=hallo,crash=1");  // every helper started from now on ends at its first request
    // Stays empty if nothing is thrown, so a conversion that returned an empty text would fail the
    // comparison below.
    std::optional<core::EngineHelperError::Kind> failed;
    const std::string log = stderrOf([&] {
      try {
        (void)transcriber.transcribe(shortSpeech(), "de");
      } catch (const core::EngineHelperError& e) {
        failed = e.kind();
      }
    });
    EXPECT_EQ(failed, core::EngineHelperError::Kind::closed) << "a failure, not an empty text";
    EXPECT_THAT(log, HasSubstr(again));
    EXPECT_THAT(log, HasSubstr("engine: Whisper error: Die Umwandlung wurde unterbrochen (Hilfsprozess beendet)."));
  }
  {
    SCOPED_TRACE("the helper is stopped at quit");
    const auto mark = std::filesystem::temp_directory_path() / ("quindle-mark-" + std::to_string(::getpid()));
    // A file left from an earlier run with the same process number would already look like a call
    // that was read.
    std::filesystem::remove(mark);
    FakeHelper knobs("text=hallo,delay=300,mark=" + mark.string());
    SonarelTranscriber transcriber(kVariant, SonarelTranscriber::defaultCompute(), QUINDLE_FAKE_HELPER);
    transcriber.prepare();
    std::optional<core::EngineHelperError::Kind> failed;
    std::string log;
    // The conversion needs its own thread, because it blocks until the helper answers and the stop
    // has to come in between.
    std::thread conversion([&] {
      log = stderrOf([&] {
        try {
          (void)transcriber.transcribe(shortSpeech(), "de");
        } catch (const core::EngineHelperError& e) {
          failed = e.kind();
        }
      });
    });
    // The helper marks the call when it has read it; the stop comes while it works on it.
    const auto marked = [&] {
      std::error_code ignored;
      return std::filesystem::file_size(mark, ignored) >= 4;  // "1\n2\n": the load and the call
    };
    // Checks every 5 ms, at most 4000 times, so a helper that never reads the call ends the wait
    // after about 20 s and does not hang the test.
    for (int i = 0; i < 4000 && !marked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(marked()) << "the helper never read the conversion's call";
    transcriber.shutdown();
    // `failed` and `log` are written by the other thread and may be read only after this join.
    conversion.join();
    std::filesystem::remove(mark);
    EXPECT_EQ(failed, core::EngineHelperError::Kind::closed);
    // The call ends with the same kind of error as a crash, so the missing log line is what shows
    // that a deliberate stop is not answered with a second try.
    EXPECT_THAT(log, Not(HasSubstr(again)));
    EXPECT_FALSE(transcriber.helper()->pid().has_value()) << "no helper started after the stop";
  }
}
