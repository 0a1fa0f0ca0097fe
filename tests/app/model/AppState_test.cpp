#include "app/model/AppState.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/audio/LastRecording.h"
#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/controller/AppStateModel.h"
#include "app/model/WaitEstimate.h"
#include "core/EngineHelperError.h"
#include "core/SonarelTranscriber.h"
#include "tests/app/DictationFakes.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using Kind = AppState::Phase::Kind;

// Samples on the 16-bit grid, so that the kept file holds them exactly.
std::vector<float> tone(std::size_t n, float amplitude, std::size_t offset = 0) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = amplitude * std::sin(0.07 * static_cast<double>(i + offset));
    out[i] = static_cast<float>(std::round(v * 32768.0) / 32768.0);
  }
  return out;
}

class AppStateTest : public ::testing::Test {
 protected:
  AppStateTest() {
    state = std::make_unique<AppState>(AppState::Services{
        .scheduler = scheduler,
        .transcriber = transcriber,
        .recorder = recorder,
        .clipboard = clipboard,
        .history = history,
        .waitEstimate = wait,
        .notifications = bus,
        .log = [this](std::string_view line) { logs.add(line); },
        .ensureAccess =
            [this](std::function<void(bool)> done) {
              if (deferAccess) {
                pendingAccess.push_back(std::move(done));
              } else {
                done(grant);
              }
            },
        .saveDictationHTML = [this] { return savePages; },
        .pageFolder = [this] { return folder / "pages"; },
        .newStream =
            [this] {
              auto made = std::make_unique<LastRecording::Stream>();
              lastStream = made.get();
              return made;
            },
        .keptFolder = {},
    });
    state->onPhaseChange = [this](const AppState::Phase& p) { phases.push_back(p); };
  }

  // Runs what the main loop has until `done` holds; the worker thread answers in real time.
  template <class Pred>
  bool settle(Pred done) {
    for (int i = 0; i < 5000; ++i) {
      scheduler.runPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  bool settlePhase(Kind kind) {
    return settle([&] { return state->phase().kind == kind; });
  }

  // One whole recording of these samples, stopped after `seconds` on the clock.
  void record(const std::vector<float>& samples, double seconds = 1.0) {
    state->startRecording();
    recorder.deliver(samples, 0.2f);
    scheduler.advance(app::seconds(seconds));
    state->stopAndTranscribe();
  }

  [[nodiscard]] fs::path keptFolder() const { return folder / "root" / "Aufnahmen"; }

  testing::TempFolder folder{"app_state_test"};
  testing::ScopedEnvironment env{{"TARNWICK_HISTORY_ROOT", (folder / "root").string()},
                                 {"LANGUAGE", "de_DE"},
                                 {"XDG_CONFIG_HOME", (folder / "config").string()}};
  VirtualScheduler scheduler;
  fakes::Recorder recorder;
  fakes::Transcriber transcriber;
  fakes::Clipboard clipboard;
  fakes::WaitRates rates;
  WaitEstimate wait{rates, [](std::string_view) {}};
  fakes::LogLines logs;
  History history{[](std::string_view) {}};
  NotificationBus bus;
  bool grant = true;
  bool deferAccess = false;
  bool savePages = false;
  std::vector<std::function<void(bool)>> pendingAccess;
  std::vector<AppState::Phase> phases;
  LastRecording::Stream* lastStream = nullptr;  // the current run's kept file, owned by the state
  std::unique_ptr<AppState> state;
};

TEST_F(AppStateTest, AWholeRunKeepsTheRecordingAndSetsEverythingBeforeTheResultPhase) {
  transcriber.answer("  Hallo Welt \n");
  state->startRecording();
  ASSERT_EQ(state->phase().kind, Kind::recording);
  const auto started = logs.lines();
  ASSERT_FALSE(started.empty());
  EXPECT_TRUE(started.back().starts_with("recording STARTED → saved continuously to aufnahme_")) << started.back();
  EXPECT_TRUE(started.back().ends_with(".caf"));

  // Samples arrive between and across the 3 s saves; each save appends only what is new.
  std::vector<float> all;
  for (int block = 0; block < 9; ++block) {
    const auto part = tone(5000 + static_cast<std::size_t>(block) * 37, 0.3f, all.size());
    recorder.deliver(part, 0.2f);
    all.insert(all.end(), part.begin(), part.end());
    scheduler.advance(app::seconds(1.1));
  }

  std::optional<AppState::Phase> seenAtResult;
  bool everythingSet = false;
  state->onPhaseChange = [&](const AppState::Phase& p) {
    phases.push_back(p);
    if (p.kind != Kind::result) return;
    seenAtResult = p;
    const auto& entries = history.entries.get();
    everythingSet = clipboard.value == "Hallo Welt" && state->lastResult.get() == "Hallo Welt" && !entries.empty() &&
                    entries.front().text == "Hallo Welt" && entries.front().audio.has_value() &&
                    state->lastEntryID() == entries.front().id;
  };
  state->stopAndTranscribe();
  EXPECT_EQ(state->phase().kind, Kind::transcribing);
  ASSERT_TRUE(settlePhase(Kind::result));
  EXPECT_EQ(*seenAtResult, AppState::Phase::result("Hallo Welt"));
  EXPECT_TRUE(everythingSet);
  EXPECT_TRUE(logs.contains("transcription DONE: 10 chars, auto-copied, in history"));

  const auto& entry = history.entries.get().front();
  EXPECT_EQ(entry.kind, History::Kind::dictation);
  // Until its delivery says what happened, the entry says what is true: copied, not pasted.
  EXPECT_EQ(entry.status, "kopiert, nicht eingefügt");
  state.reset();  // finishes every write of the kept file
  const auto kept = LastRecording::load(keptFolder() / *entry.audio);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, all);
}

TEST_F(AppStateTest, ARecordingCutOffKeepsWhatWasSaidUpToTheLastSave) {
  // The run is never stopped, as when the application is killed: only the saves put audio on disk.
  state->startRecording();
  LastRecording::Stream* stream = lastStream;
  ASSERT_NE(stream, nullptr);
  constexpr double kBlock = 0.1;
  const auto perBlock = static_cast<std::size_t>(kBlock * LastRecording::kSampleRate);
  std::size_t delivered = 0;
  for (double t = 0; t < 1.0 - 1e-9; t += kBlock) {
    recorder.deliver(tone(perBlock, 0.3f, delivered), 0.2f);
    delivered += perBlock;
    scheduler.advance(app::seconds(kBlock));
  }
  stream->drain();
  const auto onDisk = LastRecording::load(stream->url());
  ASSERT_TRUE(onDisk.has_value());
  // Everything said before the last save that must have run.
  const auto atLeast = static_cast<std::size_t>((1.0 - AppState::kStreamInterval) * LastRecording::kSampleRate);
  EXPECT_GE(onDisk->size(), atLeast);
  EXPECT_GE(onDisk->size(), static_cast<std::size_t>(0.5 * LastRecording::kSampleRate));
}

TEST_F(AppStateTest, ARecordingThatCannotBeSavedIsNotLoggedAsSaved) {
  fs::create_directories(keptFolder().parent_path());
  std::ofstream(keptFolder()) << "a file where the recordings folder belongs";
  transcriber.answer("Hallo");
  state->startRecording();
  ASSERT_EQ(state->phase().kind, Kind::recording);
  const auto started = logs.lines();
  ASSERT_FALSE(started.empty());
  EXPECT_FALSE(logs.contains("saved continuously")) << started.back();
  EXPECT_NE(started.back().find("NOT saved"), std::string::npos) << started.back();
  recorder.deliver(tone(8000, 0.3f), 0.2f);
  scheduler.advance(app::seconds(1.0));
  state->stopAndTranscribe();
  ASSERT_TRUE(settlePhase(Kind::result));
  EXPECT_EQ(clipboard.value, "Hallo") << "the text still arrives";
  EXPECT_EQ(history.entries.get().front().audio, std::nullopt) << "no entry names a file never written";
  // What the field is to say beside the delivery, in the same words as the log.
  EXPECT_EQ(
      state->storageProblem(),
      std::optional<std::string>("Aufnahmen werden nicht gesichert: der Ordner „Aufnahmen“ ist nicht beschreibbar"));
  EXPECT_TRUE(logs.contains("Aufnahmen werden nicht gesichert"));
}

// The file size limit stands in for a disk that fills mid-recording: the writes fail as on a full disk
// (EFBIG, SIGXFSZ ignored), for this process alone.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*signal_)(int);
};

TEST_F(AppStateTest, ARecordingTheDiskCutsShortKeepsItsBeginningAndSaysSo) {
  transcriber.answer("Hallo Welt");
  std::vector<float> all;
  std::optional<std::string> file;
  {
    // About a second of 16-bit audio fits; the recording lasts three.
    const FileSizeLimit limit(LastRecording::kSampleRate * 2 + 1001);
    state->startRecording();
    ASSERT_EQ(state->phase().kind, Kind::recording);
    // The file is written on a thread of its own, which a loaded machine may run late: past the three
    // seconds the recording goes on (in real time, at most ten seconds more) until the failure is heard.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int block = 0;
         block < 30 || (!logs.contains("recording: file NOT complete") && std::chrono::steady_clock::now() < patience);
         ++block) {
      if (block >= 30) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto part = tone(LastRecording::kSampleRate / 10, 0.3f, all.size());
      recorder.deliver(part, 0.2f);
      all.insert(all.end(), part.begin(), part.end());
      scheduler.advance(app::seconds(0.1));
    }
    EXPECT_TRUE(logs.contains("recording: file NOT complete")) << "said while the recording runs";
    state->stopAndTranscribe();
    ASSERT_TRUE(settlePhase(Kind::result));
    file = history.entries.get().front().audio;
  }
  EXPECT_EQ(clipboard.value, "Hallo Welt") << "the text still arrives";
  EXPECT_EQ(state->storageProblem(),
            std::optional<std::string>("Kein Speicherplatz: die Aufnahme konnte nicht gesichert werden"));
  EXPECT_EQ(logs.count("recording: file NOT complete"), 1) << "said once";
  // The file holds the recording's beginning, every sample of it, and the entry names it.
  ASSERT_TRUE(file.has_value());
  const auto kept = LastRecording::load(keptFolder() / *file);
  ASSERT_TRUE(kept.has_value());
  EXPECT_GT(kept->size(), LastRecording::kSampleRate / 2);
  ASSERT_LT(kept->size(), all.size());
  for (std::size_t i = 0; i < kept->size(); ++i) ASSERT_LE(std::abs((*kept)[i] - all[i]), 1.0f / 32768) << i;
  // Space is back: within a second the file holds the whole recording, which was in memory meanwhile.
  scheduler.advance(app::seconds(1));
  EXPECT_EQ(LastRecording::load(keptFolder() / *file), all);
  EXPECT_EQ(history.entries.get().front().audio, file);
  EXPECT_EQ(state->storageProblem(), std::nullopt);
  // The next recording starts with nothing to warn of.
  state->startRecording();
  EXPECT_EQ(state->storageProblem(), std::nullopt);
}

// No space from the recording's start (the file size limit at 0: not even the file's header fits): the
// recording and the history are only in memory. Once space returns, without anything else happening, both
// are written on the retries' back-off, and what a start after a kill reads from the disk has the text and
// the whole recording, named by its entry.
TEST_F(AppStateTest, ARecordingWithoutAFileIsWrittenOnceSpaceReturnsAndItsEntryNamesIt) {
  transcriber.answer("Hallo Welt");
  const std::vector<float> said = tone(2 * LastRecording::kSampleRate, 0.3f);
  {
    const FileSizeLimit full(0);
    record(said, 2.0);
    ASSERT_TRUE(settlePhase(Kind::result));
    EXPECT_TRUE(logs.contains("recording STARTED → NOT saved")) << logs.lines().front();
    EXPECT_EQ(clipboard.value, "Hallo Welt") << "the text still arrives";
    ASSERT_EQ(history.entries.get().size(), 1u);
    EXPECT_EQ(history.entries.get().front().audio, std::nullopt) << "no entry names a file not written";
    EXPECT_FALSE(history.saved());
    EXPECT_NE(state->storageProblem(), std::nullopt);

    // Still full: tried 1, 2, 4, 8, 15 and 15 s apart, each time in vain.
    for (const int wait : {1, 2, 4, 8, 15, 15}) {
      SCOPED_TRACE(wait);
      EXPECT_EQ(scheduler.advance(std::chrono::seconds(wait) - std::chrono::milliseconds(1)), 0u) << "not before";
      EXPECT_EQ(scheduler.advance(std::chrono::milliseconds(1)), 1u);
    }
    std::error_code ignored;
    EXPECT_TRUE(fs::is_empty(keptFolder(), ignored)) << "nothing half-written is left";
  }

  // Space returns; nothing else happens.
  scheduler.advance(app::seconds(15));
  EXPECT_TRUE(logs.contains("recording: written whole now that there is space: aufnahme_"));
  EXPECT_TRUE(history.saved());
  EXPECT_EQ(state->storageProblem(), std::nullopt) << "nothing of the dictation is missing from the disk";
  EXPECT_EQ(scheduler.advance(std::chrono::minutes(5)), 0u) << "nothing more to try";

  const History afterAKill{[](std::string_view) {}};
  ASSERT_EQ(afterAKill.entries.get().size(), 1u);
  const History::Entry& entry = afterAKill.entries.get().front();
  EXPECT_EQ(entry.text, "Hallo Welt");
  ASSERT_TRUE(entry.audio.has_value());
  EXPECT_EQ(LastRecording::load(keptFolder() / *entry.audio), said) << "the whole recording, untrimmed";
}

// A recording held in memory goes to the entry its dictation ends in, whenever that is made, and to none
// when nothing is to keep it.
TEST_F(AppStateTest, AHeldRecordingIsNamedByTheEntryItsDictationEndsIn) {
  enum class Conversion { none, text, fails, late };
  struct Case {
    const char* name;
    Conversion conversion;
    std::function<void(const std::vector<float>&)> dictate;  // runs while the disk is full
    std::function<void()> then;                              // before space returns
    bool kept;
  };
  const auto recordIt = [&](const std::vector<float>& said) { record(said); };
  const auto cancelIt = [&](bool keep) {
    return [&, keep](const std::vector<float>& said) {
      state->startRecording();
      recorder.deliver(said, 0.2f);
      state->cancelRecording(keep);
    };
  };
  const auto nothing = [] {};
  fakes::Gate late;
  const Case cases[] = {
      {"converted", Conversion::text, recordIt, nothing, true},
      {"conversion failed: kept without text", Conversion::fails, recordIt, nothing, true},
      {"cancelled into the history", Conversion::none, cancelIt(true), nothing, true},
      {"text still converting when space returns", Conversion::late, recordIt, nothing, true},
      {"entry deleted before space returns", Conversion::text, recordIt,
       [&] { history.deleteEntry(history.entries.get().front().id); }, false},
      {"silent", Conversion::none, [&](const auto&) { record(std::vector<float>(16000, 0.0f)); }, nothing, false},
      {"held too short, not kept", Conversion::none, cancelIt(false), nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->reset();
    history.clearEverything(false);
    const bool textLate = c.conversion == Conversion::late;
    if (c.conversion == Conversion::text || textLate) transcriber.answer("Text", textLate ? &late : nullptr);
    if (c.conversion == Conversion::fails) transcriber.fail("kaputt");
    const std::vector<float> said = tone(LastRecording::kSampleRate, 0.4f);
    {
      const FileSizeLimit full(0);
      c.dictate(said);
      if (!textLate) (void)settle([&] { return state->phase().kind != Kind::transcribing; });
      c.then();
    }
    scheduler.advance(app::seconds(1));
    if (textLate) {
      // Written before the entry exists: the entry takes the file's name as it is made.
      EXPECT_TRUE(logs.contains("recording: written whole now that there is space: aufnahme_"));
      EXPECT_TRUE(history.entries.get().empty());
      late.open();
      ASSERT_TRUE(settlePhase(Kind::result));
    }
    std::error_code ignored;
    if (!c.kept) {
      EXPECT_TRUE(fs::is_empty(keptFolder(), ignored)) << "nothing written";
      EXPECT_EQ(scheduler.advance(std::chrono::minutes(5)), 0u) << "nothing more to try";
      continue;
    }
    const History afterAKill{[](std::string_view) {}};
    ASSERT_EQ(afterAKill.entries.get().size(), 1u);
    const History::Entry& entry = afterAKill.entries.get().front();
    ASSERT_TRUE(entry.audio.has_value());
    EXPECT_EQ(LastRecording::load(keptFolder() / *entry.audio), said);
    if (entry.kind == History::Kind::discarded) {
      EXPECT_TRUE(history.protectedAudio().contains(*entry.audio)) << "a recording kept without text is spared";
    }
  }
}

// Dictations converting in the background while the next records: each recording goes to its own entry.
TEST_F(AppStateTest, HeldRecordingsOfBackgroundDictationsGoToTheirOwnEntries) {
  std::vector<std::optional<History::Uuid>> reports;
  state->onQueuedResult = [&](const std::string&, const std::optional<History::Uuid>& id) { reports.push_back(id); };
  fakes::Gate first;
  transcriber.answer("erstes", &first);
  transcriber.answer("zweites");
  const std::vector<float> one = tone(LastRecording::kSampleRate, 0.5f);
  const std::vector<float> two = tone(LastRecording::kSampleRate / 2, 0.2f, 77);
  {
    const FileSizeLimit full(0);
    record(one);
    state->recordNextWhileConverting();
    recorder.deliver(two, 0.2f);
    state->stopAndTranscribe();
  }
  // Space returns while the first is still converting; it is written first, its entry made afterwards.
  scheduler.advance(app::seconds(1));
  EXPECT_EQ(logs.count("recording: written whole now that there is space: "), 2);
  first.open();
  ASSERT_TRUE(settlePhase(Kind::result));
  ASSERT_TRUE(settle([&] { return reports.size() == 1; }));

  const History afterAKill{[](std::string_view) {}};
  const auto& entries = afterAKill.entries.get();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& said : {std::pair<std::string, std::vector<float>>{"erstes", one}, {"zweites", two}}) {
    SCOPED_TRACE(said.first);
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.text == said.first; });
    ASSERT_NE(entry, entries.end());
    ASSERT_TRUE(entry->audio.has_value());
    EXPECT_EQ(LastRecording::load(keptFolder() / *entry->audio), said.second);
  }
  EXPECT_NE(entries[0].audio, entries[1].audio);
}

TEST_F(AppStateTest, SilenceIsRejectedBeforeTranscription) {
  struct Case {
    std::size_t count;
    float peak;
    bool transcribed;
  };
  const Case cases[] = {
      {319, 0.9f, false},    // too short however loud
      {320, 0.0005f, true},  // just enough of just enough
      {320, 0.00049f, false},
      {0, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    SCOPED_TRACE(c.peak);
    state->reset();
    history.clearEverything(false);
    transcriber.answer("etwas");
    const auto before = transcriber.callCount();
    std::vector<float> samples(c.count, 0.0f);
    if (!samples.empty()) samples[c.count / 2] = -c.peak;
    record(samples);
    if (c.transcribed) {
      ASSERT_TRUE(settlePhase(Kind::result));
      EXPECT_EQ(transcriber.callCount(), before + 1);
    } else {
      EXPECT_EQ(state->phase(), AppState::Phase::error("Mikrofon stumm: Toneinstellungen des Desktops → Eingang "
                                                       "wählen und Stummschaltung aufheben"));
      EXPECT_TRUE(logs.contains("samples (1.0s) → SILENT, mic delivers no signal"));
      EXPECT_TRUE(history.entries.get().empty());
      EXPECT_EQ(transcriber.callCount(), before);
      (void)transcriber.transcribe({}, std::nullopt);  // use up the unused answer
    }
  }
}

TEST_F(AppStateTest, OutcomesOfTheLiveRun) {
  // Nothing but white space: a discarded entry, no result text, the nothing-recognised message.
  state->lastResult.set("alt");
  transcriber.answer(" \n ");
  record(tone(16000, 0.5f));
  ASSERT_TRUE(settlePhase(Kind::error));
  EXPECT_EQ(state->phase().text,
            "Nichts erkannt. Die Aufnahme ist gesichert: Tray-Menü → «Letztes Diktat erneut umwandeln».");
  EXPECT_EQ(state->lastResult.get(), std::nullopt);
  ASSERT_EQ(history.entries.get().size(), 1u);
  EXPECT_EQ(history.entries.get()[0].kind, History::Kind::discarded);
  EXPECT_EQ(history.entries.get()[0].status, "nichts erkannt");
  EXPECT_EQ(state->lastEntryID(), history.entries.get()[0].id);
  EXPECT_TRUE(logs.contains("transcription EMPTY"));
  EXPECT_TRUE(state->canRetryLastTranscription());

  // A throw: the message carries the description, and the recording is kept in an entry without text
  // to be converted later.
  transcriber.fail("Modell fehlt");
  record(tone(16000, 0.5f));
  ASSERT_TRUE(settlePhase(Kind::error));
  EXPECT_EQ(state->phase().text, "Umwandlung fehlgeschlagen: Modell fehlt");
  EXPECT_TRUE(logs.contains("transcription FAILED: Modell fehlt"));
  ASSERT_EQ(history.entries.get().size(), 2u);
  const History::Entry failed = history.entries.get()[0];
  EXPECT_EQ(failed.kind, History::Kind::discarded);
  EXPECT_EQ(failed.status, "Umwandlung fehlgeschlagen");
  ASSERT_TRUE(failed.audio.has_value());
  EXPECT_TRUE(history.protectedAudio().contains(*failed.audio));
  EXPECT_EQ(state->lastEntryID(), failed.id);

  // Its retry fills that entry: one recording, one entry.
  transcriber.fail("noch einmal");
  state->retryLastTranscription();
  ASSERT_TRUE(settlePhase(Kind::error));
  transcriber.answer("doch noch");
  state->retryLastTranscription();
  ASSERT_TRUE(settlePhase(Kind::result));
  ASSERT_EQ(history.entries.get().size(), 2u);
  EXPECT_EQ(history.entries.get()[0].id, failed.id);
  EXPECT_EQ(history.entries.get()[0].text, "doch noch");
  EXPECT_EQ(history.entries.get()[0].kind, History::Kind::dictation);
  EXPECT_EQ(history.entries.get()[0].audio, failed.audio);
  EXPECT_EQ(state->lastEntryID(), failed.id);

  // The helper ending mid-dictation is a failure like any other, and the next dictation works.
  transcriber.fail(core::EngineHelperError::closed().what());
  record(tone(16000, 0.5f));
  ASSERT_TRUE(settlePhase(Kind::error));
  EXPECT_TRUE(state->phase().text.ends_with("(Hilfsprozess beendet).")) << state->phase().text;
  transcriber.answer("wieder da");
  record(tone(16000, 0.5f));
  ASSERT_TRUE(settlePhase(Kind::result));
  EXPECT_EQ(clipboard.value, "wieder da");
}

TEST_F(AppStateTest, TheStopLineRoundsTheLastTick) {
  transcriber.answer("x");
  state->startRecording();
  recorder.deliver(tone(16000, 0.5f), 0.2f);
  scheduler.advance(app::seconds(12.3));
  state->elapsed.set(12.34);  // what the last tick reported
  state->stopAndTranscribe();
  EXPECT_DOUBLE_EQ(state->lastRecordingSeconds.get(), 12.34);
  EXPECT_TRUE(logs.contains("recording STOPPED: 16000 samples (12.3s), cut front ")) << logs.lines().back();
  ASSERT_TRUE(settlePhase(Kind::result));
}

TEST_F(AppStateTest, TheMeterSmoothsTheLevelAndTheClockTicks) {
  std::vector<double> ticks;
  state->onTick = [&](double e) { ticks.push_back(e); };
  state->startRecording();
  recorder.sink().setRms(1.5f);
  const float expected[] = {0.4f, 0.64f, 0.784f};
  for (const float e : expected) {
    scheduler.advance(app::seconds(AppState::kMeterInterval));
    EXPECT_NEAR(state->level.get(), e, 1e-6);
  }
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_NEAR(ticks[2], 0.1, 1e-6);
  EXPECT_DOUBLE_EQ(state->elapsed.get(), ticks[2]);

  recorder.sink().setRms(std::pow(10.0f, -27.5f / 20.0f));
  scheduler.advance(app::seconds(2));
  EXPECT_NEAR(state->level.get(), 0.5f, 1e-4);

  state->cancelRecording(false);
  EXPECT_EQ(state->level.get(), 0.0f);
  const auto count = ticks.size();
  scheduler.advance(app::seconds(1));
  EXPECT_EQ(ticks.size(), count) << "no tick after the recording ended";
  EXPECT_TRUE(logs.contains("recording CANCELLED by user (2.1s kept as audio)"));
  EXPECT_TRUE(history.entries.get().empty());
}

TEST_F(AppStateTest, DownloadProgressTakesRealStepsAndLogsTenths) {
  struct Case {
    std::vector<double> steps;
    double progress;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {{0.003, 0.004, 0.006}, 0.006, {}},
      {{0.6, 0.5}, 0.6, {"model download 60%"}},
      {{0.38, 0.41}, 0.41, {"model download 30%", "model download 40%"}},
      {{0.41, 0.49}, 0.49, {"model download 40%"}},
      {{1.0}, 1.0, {"model download 100%"}},
      {{0.998, 1.0}, 1.0, {"model download 90%", "model download 100%"}},
      {{1.2}, 1.0, {"model download 100%"}},
      {{std::nan("")}, 0.0, {}},
  };
  transcriber.available = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.steps));
    fakes::Gate gate;
    transcriber.downloadSteps = c.steps;
    transcriber.downloadGate = &gate;
    transcriber.downloadReported = false;
    logs.clear();
    state->bootstrap();
    ASSERT_EQ(state->phase(), AppState::Phase::downloadingModel(0));
    ASSERT_TRUE(settle([&] { return transcriber.downloadReported.load(); }));
    scheduler.runPending();  // the reports were posted before the flag was set
    EXPECT_EQ(state->phase(), AppState::Phase::downloadingModel(c.progress));
    std::vector<std::string> logged;
    for (const auto& l : logs.lines()) {
      if (l.starts_with("model download ") && l.ends_with("%")) logged.push_back(l);
    }
    EXPECT_EQ(logged, c.logged);
    gate.open();
    ASSERT_TRUE(settlePhase(Kind::idle));
    EXPECT_TRUE(state->modelReady.get());
  }
  // A late report after the download ended changes nothing.
  transcriber.downloadFails = true;
  transcriber.downloadGate = nullptr;
  transcriber.downloadSteps = {};
  state->bootstrap();
  ASSERT_TRUE(settlePhase(Kind::error));
  // The advice, then why.
  EXPECT_EQ(state->phase().text,
            "Das Sprachmodell konnte nicht geladen werden. Bitte prüfe deine Internetverbindung und versuche es "
            "erneut.\n\noffline");
  EXPECT_TRUE(logs.contains("model download FAILED: offline"));
}

// The model's size and what of it was on disk reach the phase with the first report that knows them, even
// before the fraction has moved a visible step: the window says how much comes and whether it resumes.
TEST_F(AppStateTest, TheDownloadsSizeAndWhatWasThereReachThePhaseAtOnce) {
  struct Case {
    const char* name;
    std::int64_t total;
    std::int64_t present;
    std::string logged;
  };
  const Case cases[] = {
      {"fresh", 1'600'000'000, 0, "model download: 1600000000 bytes"},
      {"resumed", 1'600'000'000, 400'000'000, "model download: 1600000000 bytes, resuming with 400000000 already here"},
      {"no sizes listed", 0, 0, ""},
  };
  transcriber.available = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::Gate gate;
    transcriber.downloadSteps = {0.0, 0.001};
    transcriber.downloadBytes = c.total;
    transcriber.downloadPresent = c.present;
    transcriber.downloadGate = &gate;
    transcriber.downloadReported = false;
    logs.clear();
    state->bootstrap();
    ASSERT_TRUE(settle([&] { return transcriber.downloadReported.load(); }));
    scheduler.runPending();
    EXPECT_EQ(state->phase(), AppState::Phase::downloadingModel(0, c.total, c.present));
    std::vector<std::string> sizes;
    for (const auto& l : logs.lines()) {
      if (l.starts_with("model download: ")) sizes.push_back(l);
    }
    EXPECT_EQ(sizes, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
        << "said once, not at every report";
    gate.open();
    ASSERT_TRUE(settlePhase(Kind::idle));
  }
  transcriber.downloadBytes = 0;
  transcriber.downloadPresent = 0;
}

TEST_F(AppStateTest, TheModelIsReadyOnlyOnceItsWeightsOpened) {
  transcriber.prepareFails = true;
  state->bootstrap();
  ASSERT_TRUE(settle([&] { return logs.contains("model: NOT ready, loading FAILED: weights not found"); }));
  EXPECT_FALSE(state->modelReady.get());
  EXPECT_FALSE(logs.contains("model: ready"));
  // Said at once in the window, in the user's words, as a failure the user can mend, not as "still preparing";
  // the cause stays in the log and modelFailure().
  ASSERT_EQ(state->phase().kind, Kind::error);
  EXPECT_EQ(state->phase().text, AppState::cannotLoadText());
  EXPECT_EQ(state->modelFailure(), std::optional<std::string>("weights not found"));

  // "Erneut versuchen" loads the model again, and fails again while its weights stay away.
  const int loads = logs.count("model: preparing");
  state->retryAfterError();
  EXPECT_EQ(state->phase().kind, Kind::idle) << "preparing again, no recording";
  ASSERT_TRUE(settlePhase(Kind::error));
  EXPECT_EQ(logs.count("model: preparing"), loads + 1);
  EXPECT_EQ(recorder.starts, 0);

  transcriber.prepareFails = false;
  state->retryAfterError();
  ASSERT_TRUE(settle([&] { return state->modelReady.get(); }));
  EXPECT_TRUE(logs.contains("model: ready after "));
  EXPECT_EQ(state->phase().kind, Kind::idle);
}

// While no model works a recording asked for is refused before anyone speaks; "Modell neu laden" fetches the
// model again (a failed fetch keeps the refusal) and, once it loads, recordings start again.
TEST_F(AppStateTest, AModelThatDoesNotLoadRefusesRecordingsUntilItIsFetchedAgain) {
  transcriber.prepareFails = true;
  state->bootstrap();
  ASSERT_TRUE(settlePhase(Kind::error));
  state->startRecording();
  EXPECT_EQ(recorder.starts, 0);
  EXPECT_TRUE(logs.contains("recording refused: the speech model does not load"));
  EXPECT_EQ(state->phase(), AppState::Phase::error(AppState::cannotLoadText()));
  EXPECT_TRUE(history.entries.get().empty()) << "nothing was recorded to keep";

  transcriber.downloadFails = true;
  state->reloadModel();
  EXPECT_EQ(state->phase().kind, Kind::downloadingModel);
  ASSERT_TRUE(settlePhase(Kind::error));
  EXPECT_EQ(transcriber.downloadsAgain, 1);
  EXPECT_TRUE(logs.contains("model download FAILED: offline"));
  state->startRecording();
  EXPECT_EQ(recorder.starts, 0) << "still no model that works";

  transcriber.downloadFails = false;
  transcriber.prepareFails = false;
  state->reloadModel();
  ASSERT_TRUE(settlePhase(Kind::idle));
  EXPECT_EQ(transcriber.downloadsAgain, 2);
  EXPECT_TRUE(state->modelReady.get());
  EXPECT_FALSE(state->modelFailure().has_value());
  state->startRecording();
  EXPECT_EQ(recorder.starts, 1);
}

// A load that fails while the user is already recording leaves the recording alone: the dictation tries
// the model itself and keeps its recording when it fails.
TEST_F(AppStateTest, AModelFailureDoesNotInterruptARecording) {
  transcriber.prepareFails = true;
  state->bootstrap();
  state->startRecording();
  ASSERT_TRUE(settle([&] { return logs.contains("model: NOT ready, loading FAILED: weights not found"); }));
  EXPECT_EQ(state->phase().kind, Kind::recording);
}

TEST_F(AppStateTest, TheEngineHasTheRecordingBeforeTheWindowsShowItsConversion) {
  fakes::Gate gate;
  transcriber.answer("unterwegs", &gate);
  bool atWork = false;
  state->onPhaseChange = [&](const AppState::Phase& p) {
    phases.push_back(p);
    if (p.kind != Kind::transcribing) return;
    // Showing the new phase takes the windows milliseconds where they answer late: the engine converts meanwhile.
    for (int i = 0; i < 5000 && transcriber.callCount() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    atWork = transcriber.callCount() == 1;
  };
  record(tone(16000, 0.5f));
  EXPECT_TRUE(atWork) << "the engine was given the recording only after the windows showed its conversion";
  gate.open();
  ASSERT_TRUE(settlePhase(Kind::result));
  EXPECT_EQ(clipboard.value, "unterwegs");
}

TEST_F(AppStateTest, ACancelledRunsLateTextIsDiscarded) {
  fakes::Gate gate;
  transcriber.answer("zu spät", &gate);
  record(tone(16000, 0.5f));
  ASSERT_EQ(state->phase().kind, Kind::transcribing);
  ASSERT_TRUE(settle([&] { return transcriber.callCount() == 1; }));  // the transcriber is at work on it
  state->cancelTranscription();
  EXPECT_EQ(state->phase().kind, Kind::idle);
  ASSERT_EQ(history.entries.get().size(), 1u);
  EXPECT_EQ(history.entries.get()[0].status, "verworfen");
  gate.open();
  ASSERT_TRUE(settle([&] { return logs.contains("transcription result discarded (cancelled)"); }));
  EXPECT_EQ(state->phase().kind, Kind::idle);
  EXPECT_EQ(history.entries.get().size(), 1u);
  EXPECT_TRUE(clipboard.value.empty());
}

TEST_F(AppStateTest, ARunCancelledBeforeItsTurnNeverReachesTheTranscriber) {
  std::vector<std::string> reports;
  state->onQueuedResult = [&](const std::string& text, const auto&) { reports.push_back(text); };
  fakes::Gate gate;
  transcriber.answer("vorher", &gate);
  transcriber.answer("nie gebraucht");
  record(tone(16000, 0.5f));
  state->recordNextWhileConverting();
  recorder.deliver(tone(16000, 0.5f), 0.2f);
  state->stopAndTranscribe();  // waits behind the background run
  state->cancelTranscription();
  gate.open();
  ASSERT_TRUE(settle([&] { return reports.size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a wrongly started run to show
  scheduler.runPending();
  EXPECT_EQ(transcriber.callCount(), 1u);
  EXPECT_EQ(state->phase().kind, Kind::idle);
}

TEST_F(AppStateTest, BackgroundRunsReportInStartOrder) {
  std::vector<std::pair<std::string, std::optional<History::Uuid>>> reports;
  state->onQueuedResult = [&](const std::string& text, const std::optional<History::Uuid>& id) {
    reports.emplace_back(text, id);
  };
  fakes::Gate first;
  transcriber.answer("erstes", &first);  // its worker is held back until the second is queued
  transcriber.answer("zweites");
  transcriber.fail("kaputt");
  transcriber.answer("live");

  record(tone(16000, 0.5f));
  state->recordNextWhileConverting();
  EXPECT_EQ(state->phase().kind, Kind::recording);
  recorder.deliver(tone(16000, 0.4f), 0.2f);
  state->stopAndTranscribe();
  state->recordNextWhileConverting();
  EXPECT_EQ(state->queuedCount.get(), 2);
  EXPECT_TRUE(logs.contains("dictation 1 keeps converting in the background (2 queued), new recording"));
  recorder.deliver(tone(16000, 0.3f), 0.2f);
  state->stopAndTranscribe();
  state->recordNextWhileConverting();
  EXPECT_EQ(state->queuedCount.get(), 3);
  recorder.deliver(tone(16000, 0.2f), 0.2f);
  state->stopAndTranscribe();

  first.open();
  ASSERT_TRUE(settlePhase(Kind::result));
  ASSERT_TRUE(settle([&] { return reports.size() == 3; }));
  EXPECT_EQ(reports[0].first, "erstes");
  EXPECT_EQ(reports[1].first, "zweites");
  EXPECT_EQ(reports[2].first, "");
  EXPECT_EQ(state->queuedCount.get(), 0);
  EXPECT_EQ(state->phase(), AppState::Phase::result("live"));
  EXPECT_EQ(clipboard.value, "live");
  const auto& entries = history.entries.get();
  ASSERT_EQ(entries.size(), 4u);
  const auto failed =
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == reports[2].second; });
  ASSERT_NE(failed, entries.end());
  EXPECT_EQ(failed->kind, History::Kind::discarded);
  EXPECT_EQ(failed->status, "Umwandlung fehlgeschlagen");
  EXPECT_TRUE(logs.contains("queued dictation 2: conversion FAILED"));
}

// The field says a background dictation's end as its entry says it, read through the controller's model when
// the end is reported: by then the entry says how it ended, a failed conversion as a failure and silence as
// "nichts erkannt".
TEST_F(AppStateTest, ABackgroundDictationsEntrySaysHowItEndedWhenItsEndIsReported) {
  core::SonarelTranscriber languagesOnly("unused", std::nullopt, std::nullopt);
  AppStateModel model(*state, history, languagesOnly);
  std::vector<std::pair<std::string, std::optional<std::string>>> reports;
  model.onQueuedResult = [&](const std::string& text, const std::optional<History::Uuid>& id) {
    reports.emplace_back(text, id ? model.entryStatus(*id) : std::nullopt);
  };
  fakes::Gate first;
  transcriber.fail("Die Umwandlung wurde unterbrochen (Hilfsprozess beendet).", &first);
  transcriber.answer("");
  transcriber.answer("live");

  record(tone(16000, 0.5f));
  state->recordNextWhileConverting();
  recorder.deliver(tone(16000, 0.4f), 0.2f);
  state->stopAndTranscribe();
  state->recordNextWhileConverting();
  recorder.deliver(tone(16000, 0.3f), 0.2f);
  state->stopAndTranscribe();
  first.open();
  ASSERT_TRUE(settle([&] { return reports.size() == 2; }));
  using Report = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(reports[0], Report("", "Umwandlung fehlgeschlagen"));
  EXPECT_EQ(reports[1], Report("", "nichts erkannt"));
  EXPECT_EQ(model.entryStatus(History::Uuid::random()), std::nullopt) << "an entry that is not there says nothing";
}

TEST_F(AppStateTest, ARetryLeavesABackgroundRunAlone) {
  std::vector<std::string> reports;
  state->onQueuedResult = [&](const std::string& text, const auto&) { reports.push_back(text); };
  EXPECT_FALSE(state->canRetryLastTranscription());
  state->retryLastTranscription();
  EXPECT_TRUE(phases.empty()) << "nothing to retry yet";

  fakes::Gate gate;
  transcriber.answer("im Hintergrund", &gate);
  transcriber.answer("nochmals");
  const auto speech = tone(16000, 0.5f);
  record(speech);
  state->recordNextWhileConverting();
  state->retryLastTranscription();
  EXPECT_EQ(state->phase().kind, Kind::recording) << "no retry while recording";
  state->stopAndTranscribe();  // nothing delivered: silent
  ASSERT_EQ(state->phase().kind, Kind::error);
  state->retryLastTranscription();
  EXPECT_EQ(state->phase().kind, Kind::transcribing);
  gate.open();
  ASSERT_TRUE(settlePhase(Kind::result));
  ASSERT_TRUE(settle([&] { return reports.size() == 1; }));
  EXPECT_EQ(reports[0], "im Hintergrund");
  EXPECT_EQ(state->phase(), AppState::Phase::result("nochmals"));
  const auto calls = transcriber.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], calls[0]) << "the retry converts the first recording again";
}

TEST_F(AppStateTest, ConvertingAKeptRecording) {
  // A kept recording from an earlier run, and its entry without text.
  transcriber.answer(" ");
  record(tone(16000, 0.5f));
  ASSERT_TRUE(settlePhase(Kind::error));
  const auto kept = history.entries.get().front();
  ASSERT_TRUE(kept.audio.has_value());
  history.add(History::Entry::make("", History::Kind::discarded));
  const auto noAudio = history.entries.get().front();

  state->convertKept(noAudio.id);
  state->convertKept(History::Uuid{});
  EXPECT_EQ(logs.count("history: kept recording not available"), 2);

  fakes::Gate gate;
  transcriber.answer("", &gate);
  state->convertKept(kept.id);
  EXPECT_EQ(history.converting.get(), kept.id);
  EXPECT_TRUE(logs.contains("history: converting kept recording " + *kept.audio));
  state->convertKept(kept.id);  // one conversion at a time
  EXPECT_EQ(logs.count("history: kept recording not available"), 3);
  gate.open();
  ASSERT_TRUE(settle([&] { return !history.converting.get().has_value(); }));
  auto find = [&](const History::Uuid& id) {
    for (const auto& e : history.entries.get()) {
      if (e.id == id) return e;
    }
    return History::Entry{};
  };
  EXPECT_EQ(find(kept.id).status, "nichts erkannt");

  const auto phaseBefore = state->phase();
  transcriber.answer("doch etwas");
  state->convertKept(kept.id);
  ASSERT_TRUE(settle([&] { return !history.converting.get().has_value(); }));
  EXPECT_EQ(find(kept.id).text, "doch etwas");
  EXPECT_EQ(find(kept.id).kind, History::Kind::dictation);
  EXPECT_EQ(clipboard.value, "doch etwas");
  EXPECT_EQ(state->phase(), phaseBefore);
}

// A conversion that failed (the engine helper ended under it twice) is said as a failure on every road to the
// history, never as "nichts erkannt": a user told that nothing was heard may delete the only copy.
TEST_F(AppStateTest, AFailedConversionIsNeverCalledNothingRecognised) {
  const std::string cut = "Die Umwandlung wurde unterbrochen (Hilfsprozess beendet).";
  auto find = [&](const History::Uuid& id) {
    for (const auto& e : history.entries.get()) {
      if (e.id == id) return e;
    }
    return History::Entry{};
  };

  // The dictation itself.
  transcriber.fail(cut);
  record(tone(16000, 0.5f));
  ASSERT_TRUE(settlePhase(Kind::error));
  const auto entry = history.entries.get().front();
  EXPECT_EQ(entry.status, "Umwandlung fehlgeschlagen");
  EXPECT_EQ(state->phase().text, "Umwandlung fehlgeschlagen: " + cut);
  ASSERT_TRUE(entry.audio.has_value()) << "kept for another try";

  // Converting its kept recording from the history, which fails again.
  transcriber.fail(cut);
  state->convertKept(entry.id);
  ASSERT_TRUE(settle([&] { return !history.converting.get().has_value(); }));
  EXPECT_EQ(find(entry.id).status, "Umwandlung fehlgeschlagen");
  EXPECT_EQ(find(entry.id).kind, History::Kind::discarded) << "still a recording to convert";
  EXPECT_TRUE(logs.contains("history: converting kept recording FAILED: " + cut));

  // And once the engine is back, the same recording converts.
  transcriber.answer("doch etwas");
  state->convertKept(entry.id);
  ASSERT_TRUE(settle([&] { return !history.converting.get().has_value(); }));
  EXPECT_EQ(find(entry.id).text, "doch etwas");
}

TEST_F(AppStateTest, ASecondGrantWhileRecordingIsIgnored) {
  deferAccess = true;
  state->startRecording();
  state->startRecording();  // asked again while the first question is open
  ASSERT_EQ(pendingAccess.size(), 2u);
  EXPECT_EQ(state->phase().kind, Kind::idle);
  pendingAccess[0](true);
  EXPECT_EQ(state->phase().kind, Kind::recording);
  pendingAccess[1](true);
  EXPECT_EQ(recorder.starts, 1);
  EXPECT_EQ(logs.count("recording STARTED"), 1);

  transcriber.answer("eins");
  recorder.deliver(tone(16000, 0.5f), 0.2f);
  scheduler.advance(app::seconds(1));
  state->stopAndTranscribe();
  ASSERT_TRUE(settlePhase(Kind::result));
  EXPECT_EQ(scheduler.pendingCount(), 0u) << "no save timer left running";
}

TEST_F(AppStateTest, AccessAndRecorderFailuresBecomeErrors) {
  grant = false;
  state->startRecording();
  EXPECT_EQ(state->phase().kind, Kind::error);
  EXPECT_TRUE(logs.contains("microphone access DENIED"));

  grant = true;
  recorder.failure = "Kein Mikrofon-Eingang gefunden.";
  state->retryAfterError();
  EXPECT_EQ(state->phase(), AppState::Phase::error("Kein Mikrofon-Eingang gefunden."));
  EXPECT_TRUE(logs.contains("recorder.start FAILED: Kein Mikrofon-Eingang gefunden."));

  recorder.failure.reset();
  state->retryAfterError();
  EXPECT_EQ(state->phase().kind, Kind::recording);
}

TEST_F(AppStateTest, HeldTextAndCopiesWorkOnlyWithAResult) {
  state->copyResult();
  state->prependToLastResult("A");
  EXPECT_EQ(clipboard.sets, 0);
  EXPECT_EQ(state->lastResult.get(), std::nullopt);

  transcriber.answer("B");
  record(tone(16000, 0.5f));
  ASSERT_TRUE(settlePhase(Kind::result));
  state->prependToLastResult("A");
  EXPECT_EQ(state->lastResult.get(), "A\n\nB");
  EXPECT_EQ(clipboard.value, "A\n\nB");
  EXPECT_EQ(history.entries.get().front().text, "B");
  clipboard.value.clear();
  state->copyResult();
  EXPECT_EQ(clipboard.value, "A\n\nB");
  EXPECT_TRUE(logs.contains("re-copied 4 chars"));
}

TEST_F(AppStateTest, DictationPagesAreWrittenWhenAskedFor) {
  savePages = true;
  std::vector<fs::path> posted;
  auto subscription = bus.observe(tarnWickPageSaved, [&](const Notification& n) { posted.push_back(*n.object); });
  transcriber.answer("Seite eins");
  record(tone(16000, 0.5f));
  ASSERT_TRUE(settlePhase(Kind::result));
  ASSERT_TRUE(state->lastDictationPage.get().has_value());
  const fs::path page = *state->lastDictationPage.get();
  EXPECT_TRUE(page.filename().string().ends_with("_diktat.html"));
  EXPECT_EQ(posted, std::vector<fs::path>{page});
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(html.find("Seite eins"), std::string::npos);

  // A folder that cannot hold the page: logged, the result unaffected.
  fs::remove_all(folder / "pages");
  std::ofstream(folder / "pages") << "a file, not a folder";
  EXPECT_EQ(state->saveDictationPage("x"), std::nullopt);
  EXPECT_TRUE(logs.contains("dictation page FAILED: "));
  EXPECT_EQ(state->phase(), AppState::Phase::result("Seite eins"));
}

TEST_F(AppStateTest, AnUnwritableRecordingsFolderDoesNotAffectTheText) {
  fs::create_directories(folder / "root");
  std::ofstream(keptFolder()) << "a file where the folder should be";
  transcriber.answer("trotzdem");
  record(tone(48000, 0.5f), 3.5);
  ASSERT_TRUE(settlePhase(Kind::result));
  EXPECT_EQ(clipboard.value, "trotzdem");
  EXPECT_EQ(history.entries.get().front().text, "trotzdem");
}

TEST_F(AppStateTest, ATwelveMinuteRecording) {
  transcriber.answer("lang");
  state->startRecording();
  const auto second = tone(16000, 0.3f);
  for (int s = 0; s < 12 * 60; ++s) {
    recorder.deliver(second, 0.2f);
    scheduler.advance(app::seconds(1));
  }
  state->stopAndTranscribe();
  EXPECT_TRUE(logs.contains("recording STOPPED: 11520000 samples (720.0s)"));
  ASSERT_TRUE(settlePhase(Kind::result));
  EXPECT_EQ(transcriber.calls().front().size(), 11520000u);
  state.reset();
  const auto kept = LastRecording::load(keptFolder() / *history.entries.get().front().audio);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->size(), 11520000u);
}

TEST_F(AppStateTest, ResetStopsEverythingWithoutAnEntry) {
  state->startRecording();
  recorder.deliver(tone(8000, 0.5f), 0.2f);
  state->reset();
  EXPECT_EQ(state->phase().kind, Kind::idle);
  EXPECT_FALSE(recorder.running);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  EXPECT_TRUE(history.entries.get().empty());
  // Assigning an equal phase still reaches onPhaseChange.
  const auto before = phases.size();
  state->setPhase(AppState::Phase::idle());
  EXPECT_EQ(phases.size(), before + 1);
}

}  // namespace
}  // namespace quindle::app
