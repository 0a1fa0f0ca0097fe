// The file job model with a scripted runner and scripted meetings on a virtual clock. The runner's calls
// run on the model's own threads, as in the application; the test lets them go and runs what they post.
#include "app/files/FileJobModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/model/History.h"
#include "core/SeparationFailure.h"
#include "core/SonarelTranscriber.h"
#include "tests/app/DictationFakes.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using core::Transcript;
using Phase = FileJobModel::Phase;
using Stage = FileJobModel::Stage;

// Gives each word a line of its own, half a second long and back to back, and deals the lines out
// to the speakers in turn: three words and two speakers give the speakers 0, 1, 0. With words
// present, speakers must be at least 1, since it is the divisor; without words the loop does not
// run. The names go in as given, so a test can pass fewer or more of them than there are speakers.
// The colon in the source name is there for the page name, where it has to be replaced.
Transcript transcriptOf(std::vector<std::string> words, int speakers, std::vector<std::string> names = {}) {
  Transcript t;
  t.sourceName = "Gespräch: Teil 1";
  double at = 0;
  for (auto& w : words) {
    t.lines.push_back(core::TimedText{at, at + 0.5, std::move(w), std::nullopt});
    t.speakerOfLine.push_back(static_cast<int>(t.speakerOfLine.size()) % speakers);
    at += 0.5;
  }
  t.speakerCount = speakers;
  t.names = std::move(names);
  return t;
}

// A runner whose calls wait until the test lets them finish, with a result or an error of its choosing.
class ScriptedRunner {
 public:
  // A copy of what the model passed to the runner. The progress handler and the stop token in it
  // stay usable after the call has returned, which lets a test report progress for a job that is
  // long over.
  struct Call {
    fs::path url;
    std::optional<std::string> language;
    std::optional<int> count;
    core::FileTranscriber::ProgressHandler progress;
    std::stop_token stop;
  };
  using Outcome = std::function<Transcript(const Call&)>;

  // Both functions capture this object, so it has to outlive the model that holds them. Runs and
  // separations go to separate queues, and an outcome meant for one can't end the other.
  FileJobModel::Runner runner() {
    return {
        .run =
            [this](const fs::path& url, const std::optional<std::string>& language, std::optional<int> speakers,
                   const core::FileTranscriber::ProgressHandler& progress, std::stop_token stop) {
              return call(runs_, Call{url, language, speakers, progress, stop});
            },
        .reseparate =
            [this](const fs::path& url, const Transcript&, std::optional<int> count) {
              // A separation gets an empty stop token, so nothing can cancel its wait: a test has
              // to give an outcome to each separation it starts, or the calling thread stays
              // blocked.
              return call(separations_, Call{url, {}, count, {}, {}});
            },
    };
  }

  // Waits until the n-th call (from 1) of that kind has begun.
  bool waitForRun(std::size_t n) { return waitFor(runs_, n); }
  // Counts all separations since the runner was made, not those since the last wait. It returns
  // false only after the full ten seconds, so a test that expects false takes that long.
  bool waitForSeparation(std::size_t n) { return waitFor(separations_, n); }
  // The index counts from 0, while waitForRun counts from 1: after waitForRun(2) the call is
  // run(1). The call is returned as a copy, because another thread may append to the vector and
  // move its elements as soon as the lock is released. An index not yet reached throws.
  Call run(std::size_t i) {
    std::lock_guard lock(mutex_);
    return runs_.calls.at(i);
  }
  Call separation(std::size_t i) {
    std::lock_guard lock(mutex_);
    return separations_.calls.at(i);
  }
  std::size_t runCount() {
    std::lock_guard lock(mutex_);
    return runs_.calls.size();
  }
  // Lets the calls of that kind end in the order they were made: the first not yet given an outcome ends
  // with this one.
  void finishRun(Outcome outcome) { finish(runs_, std::move(outcome)); }
  // The outcome may be given before its call has begun; it then waits in the map under the index
  // that call will get.
  void finishSeparation(Outcome outcome) { finish(separations_, std::move(outcome)); }

 private:
  // Calls and outcomes are matched by index alone: the n-th outcome given belongs to the n-th call
  // made, whatever order the threads wake in.
  struct Kind {
    std::vector<Call> calls;
    std::map<std::size_t, Outcome> outcomes;  // by call index
    std::size_t nextToFinish = 0;
  };
  // Runs on the model's thread. It records the call, wakes a test waiting for it, then blocks
  // until an outcome for its own index is there or its stop token is triggered. The call is taken
  // by value because the copy in the vector may move while this one waits.
  Transcript call(Kind& kind, Call c) {
    std::unique_lock lock(mutex_);
    const std::size_t index = kind.calls.size();
    kind.calls.push_back(c);
    changed_.notify_all();
    // This wait ends on a stop request as well as on a notification, which is why the condition is
    // a condition_variable_any: the plain one has no wait that takes a stop token.
    changed_.wait(lock, c.stop, [&] { return kind.outcomes.contains(index); });
    // The wait also returns on a stop request, so the map is asked again. If an outcome and a stop
    // request are both there, the outcome wins; only a stop without an outcome ends as a
    // cancellation.
    if (!kind.outcomes.contains(index)) throw core::TranscriptionCancelled();
    Outcome outcome = std::move(kind.outcomes[index]);
    kind.outcomes.erase(index);
    // The outcome runs without the lock. It is the test's own code and may throw, and meanwhile
    // other calls and the test's queries can go on.
    lock.unlock();
    return outcome(c);
  }
  bool waitFor(Kind& kind, std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return kind.calls.size() >= n; });
  }
  void finish(Kind& kind, Outcome outcome) {
    std::lock_guard lock(mutex_);
    // The index moves only here, not when a call is cancelled. An outcome given after a
    // cancellation therefore still goes to the cancelled call's index, and a later call would go
    // on waiting for the next one.
    kind.outcomes[kind.nextToFinish++] = std::move(outcome);
    // Several calls and the test itself may be waiting on the one condition, each for something
    // else, so all are woken and each checks its own predicate.
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  Kind runs_;
  Kind separations_;
};

// Refers to a script that the fixture owns. A test can thus change the errors after the meeting is
// made and still read the number of stops once the model has let the meeting go.
struct ScriptedMeeting final : FileJobModel::Meeting {
  struct Script {
    std::optional<std::string> startError;
    std::optional<std::string> systemAudioError;
    std::optional<std::string> stopError;
    std::vector<fs::path> folders;  // of every meeting made
    int stops = 0;
    // Shared so that a test can check by pointer that the model hands out this very object and not
    // a copy of it.
    std::shared_ptr<MeetingLevels> levels = std::make_shared<MeetingLevels>();
  };
  ScriptedMeeting(Script& s, fs::path f) : script(s), folder(std::move(f)) {}
  void start() override {
    // The error is read when the meeting starts, not when it is made, so a meeting that fails here
    // already has its folder in the script's list.
    if (script.startError) throw std::runtime_error(*script.startError);
  }
  [[nodiscard]] std::optional<std::string> systemAudioError() const override { return script.systemAudioError; }
  fs::path stop() override {
    // Counted before the error is thrown, so a failed stop counts too.
    ++script.stops;
    if (script.stopError) throw std::runtime_error(*script.stopError);
    // Only the path is made up, no file is written. That is enough because the scripted runner
    // does not open what it is given.
    return folder / "meeting.caf";
  }
  [[nodiscard]] std::shared_ptr<const MeetingLevels> levels() const override { return script.levels; }
  Script& script;
  fs::path folder;
};

// Holds the model and everything its services reach. Those services capture the fixture, so the
// model is declared last and the destructor resets it before any other member goes.
class FileJobModelTest : public ::testing::Test {
 protected:
  FileJobModelTest() {
    // The functions read the fixture's members at each call. A test can therefore switch Markdown
    // or PDF on, point the pages elsewhere or move the wall clock after the model has been built.
    model = std::make_unique<FileJobModel>(FileJobModel::Services{
        .scheduler = scheduler,
        .runner = runner.runner(),
        .history = history,
        .notifications = bus,
        .log = [this](std::string_view line) { logs.add(line); },
        .exportMarkdown = [this] { return markdown; },
        .exportPDF = [this] { return pdf; },
        .savePDF = [this](std::string html, fs::path to) { pdfs.emplace_back(to, html.size()); },
        .pageFolder = [this] { return pages; },
        .newMeeting = [this](const fs::path& folder) -> std::unique_ptr<FileJobModel::Meeting> {
          meetings.folders.push_back(folder);
          return std::make_unique<ScriptedMeeting>(meetings, folder);
        },
        .meetingsFolder = [this] { return folder / "Meetings"; },
        .now = [this] { return wallClock; },
    });
    saved = bus.observe(tarnWickPageSaved, [this](const Notification& n) { notified.push_back(n.object); });
  }
  ~FileJobModelTest() override { model.reset(); }

  // Runs what the model's threads posted until `done` holds.
  bool settle(const std::function<bool()>& done) {
    // The limit runs on the real clock, because the model's threads run in real time while the
    // scheduler's clock moves only when a test advances it. What they post runs here, on the
    // test's thread, before the condition is asked.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      scheduler.runPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Starts a job and lets it end with `t`.
  void finishJob(const fs::path& url, const Transcript& t) {
    // Taken before the start so that the wait is for this job's run: with one run already made it
    // waits for the second. Earlier runs must have had their outcomes, otherwise the one given
    // below would go to one of them.
    const std::size_t before = runner.runCount();
    model->start(url);
    ASSERT_TRUE(runner.waitForRun(before + 1));
    runner.finishRun([t](const ScriptedRunner::Call&) { return t; });
    // Any stage but working ends the wait, so naming, saved and failed all pass; the caller checks
    // which it was. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(settle([&] { return model->stage.get().kind != Stage::Kind::working; }));
  }
  // Reports a phase of the job in progress and runs what it posts.
  void report(std::size_t run, const Phase& phase) {
    // The handler is called on the test's thread, and what it posts runs at once, so the caller
    // can check the model on the next line. The run counts from 0.
    runner.run(run).progress(phase);
    scheduler.runPending();
  }

  testing::TempFolder folder{"file_job_model"};
  // Stands before the history and the model so that folders, language and time zone are set when
  // those are built. The expected texts are the German ones, and with UTC as the zone local time
  // reads the same as the wall clock below, 14:05.
  testing::ScopedEnvironment env{{"TARNWICK_HISTORY_ROOT", (folder / "root").string()},
                                 {"HOME", (folder / "home").string()},
                                 {"XDG_CONFIG_HOME", (folder / "config").string()},
                                 {"LANGUAGE", "de"},
                                 {"TZ", "UTC"}};
  // Created while the members are initialised, because the pages are written into an existing
  // folder; a test that wants the writing to fail names one that is missing.
  fs::path pages = [this] {
    fs::create_directories(folder / "pages");
    return folder / "pages";
  }();
  VirtualScheduler scheduler;
  ScriptedRunner runner;
  History history{[](std::string_view) {}};
  NotificationBus bus;
  fakes::LogLines logs;
  bool markdown = false;
  bool pdf = false;
  // Target path and length of the HTML for each PDF asked for. No PDF reaches the disk.
  std::vector<std::pair<fs::path, std::size_t>> pdfs;
  ScriptedMeeting::Script meetings;
  // Gives the times in page and folder names. It is separate from the scheduler's clock, which the
  // remaining time is measured on: advancing one does not move the other.
  std::chrono::system_clock::time_point wallClock =
      std::chrono::sys_days{std::chrono::December / 13 / 2026} + std::chrono::hours(14) + std::chrono::minutes(5);
  std::vector<std::optional<fs::path>> notified;
  Subscription saved;
  std::unique_ptr<FileJobModel> model;
};

// The values set first must come through each refusal unchanged. Only the last extension decides,
// so band.mp3.txt is refused as txt; it is shown in the case it was written in, and a file without
// one leaves the brackets empty.
TEST_F(FileJobModelTest, OtherKindsOfFileAreRefusedAndTouchNothingElse) {
  model->fileName.set("vorher.mp3");
  model->names.set({"Anna"});
  model->peopleCount.set(3);
  model->stepText.set("Schritt");
  struct Case {
    const char* file;
    const char* shown;
  };
  for (const auto& c : {Case{"/daten/Bericht.pdf", "pdf"}, Case{"/daten/Bericht.PDF", "PDF"}, Case{"/daten/ohne", ""},
                        Case{"/daten/band.mp3.txt", "txt"}}) {
    SCOPED_TRACE(c.file);
    model->start(c.file);
    EXPECT_EQ(model->stage.get(), Stage::failed(std::string("Diese Datei ist keine Audio- oder Videodatei (") +
                                                c.shown + "). Möglich sind m4a, mp3, wav, mp4 und ähnliche."));
    EXPECT_EQ(model->fileName.get(), "vorher.mp3");
    EXPECT_EQ(model->names.get(), std::vector<std::string>{"Anna"});
    EXPECT_EQ(model->peopleCount.get(), 3);
    EXPECT_EQ(model->stepText.get(), "Schritt");
    EXPECT_EQ(model->sourceURL(), std::nullopt);
    EXPECT_FALSE(model->task.has_value());
  }
  EXPECT_EQ(runner.runCount(), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(FileJobModelTest, AJobStartsInAnyCaseOfItsExtensionAndOnlyOneAtATime) {
  model->names.set({"Anna"});
  model->start("/daten/Interview.MP3");
  EXPECT_EQ(model->stage.get(), Stage::working());
  EXPECT_EQ(model->fileName.get(), "Interview.MP3");
  EXPECT_EQ(model->stepText.get(), "Datei wird gelesen …");
  EXPECT_EQ(model->step.get(), 0);
  EXPECT_EQ(model->names.get(), std::vector<std::string>{"Anna"}) << "names stay until the transcript comes";
  EXPECT_TRUE(logs.contains("file job STARTED: Interview.MP3"));
  ASSERT_TRUE(runner.waitForRun(1));
  EXPECT_EQ(runner.run(0).url, fs::path("/daten/Interview.MP3"));
  EXPECT_EQ(runner.run(0).language, std::nullopt);
  EXPECT_EQ(runner.run(0).count, std::nullopt);

  model->start("/daten/Film.Mp4");
  EXPECT_EQ(model->fileName.get(), "Interview.MP3");
  // A second run would begin on another thread and could not be seen at once, so it gets a moment
  // to turn up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runner.runCount(), 1u) << "no second job while one is working";

  runner.finishRun([](const auto&) { return transcriptOf({"Hallo."}, 1); });
  ASSERT_TRUE(settle([&] { return model->stage.get() == Stage::naming(); }));
  model->start("/daten/Film.Mp4");
  EXPECT_EQ(model->stage.get(), Stage::working());
  EXPECT_EQ(model->fileName.get(), "Film.Mp4");
  // Starting clears the earlier job's transcript and page at once; the new run has no outcome yet
  // at this point.
  EXPECT_EQ(model->transcript.get(), std::nullopt);
  EXPECT_EQ(model->savedWithoutNames.get(), std::nullopt);
  ASSERT_TRUE(runner.waitForRun(2));
  runner.finishRun([](const auto&) { return transcriptOf({}, 1); });
  ASSERT_TRUE(settle([&] { return model->stage.get() != Stage::working(); }));
}

TEST_F(FileJobModelTest, ProgressMovesStepFractionAndTexts) {
  model->start("/daten/a.wav");
  ASSERT_TRUE(runner.waitForRun(1));
  struct Case {
    Phase phase;
    int step;
    double fraction;
    const char* stepText;
    const char* remaining;
  };
  // Transcribing fills the bar up to 0.9: 30 of 600 s is 0.05 × 0.9 = 0.045. A length of 0 gives
  // 0, and 700 of 600 s stops at 0.9. A later loading report sets the step back to 0 but leaves
  // the bar where it was. The last phase fills the bar and keeps the texts.
  for (const auto& c : {
           Case{Phase::loading(), 0, 0, "Datei wird gelesen …", ""},
           Case{Phase::transcribing(30, 600), 1, 0.045, "30 Sekunden von 10 Minuten umgewandelt", ""},
           Case{Phase::transcribing(5, 0), 1, 0, "5 Sekunden von 0 Sekunden umgewandelt", ""},
           Case{Phase::transcribing(700, 600), 1, 0.9, "12 Minuten von 10 Minuten umgewandelt", ""},
           Case{Phase::loading(), 0, 0.9, "Datei wird gelesen …", ""},
           Case{Phase::speakers(), 2, 0.93, "Stimmen werden getrennt …", "gleich fertig"},
           Case{Phase::finished(), 3, 1.0, "Stimmen werden getrennt …", "gleich fertig"},
       }) {
    SCOPED_TRACE(c.stepText);
    report(0, c.phase);
    EXPECT_EQ(model->step.get(), c.step);
    EXPECT_DOUBLE_EQ(model->fraction.get(), c.fraction);
    EXPECT_EQ(model->stepText.get(), c.stepText);
    // An empty text in the table means that the remaining time is not checked for that row, not
    // that it has to be empty.
    if (*c.remaining != 0) {
      EXPECT_EQ(model->remainingText.get(), c.remaining);
    }
  }
  runner.finishRun([](const auto&) { return transcriptOf({}, 1); });
  ASSERT_TRUE(settle([&] { return model->stage.get() != Stage::working(); }));
  // The finished report left the step at 3; if this one got through, it would be back at 1.
  report(0, Phase::transcribing(1, 2));
  EXPECT_EQ(model->step.get(), 3) << "reports after the job ended are dropped";
}

// The time left is estimated from the transcription's own pace, measured from its first report, only once
// more than 20 s of audio are done: 40 of 400 s after 20 s gives 360 × 0.5 = 180 s, 3 minutes. Near the end
// of a 55 s file it is the seconds left at that pace, not half a minute more.
TEST_F(FileJobModelTest, TheRemainingTimeComesFromThePaceOfTranscription) {
  model->start("/daten/a.wav");
  ASSERT_TRUE(runner.waitForRun(1));
  report(0, Phase::loading());
  scheduler.advance(std::chrono::seconds(300));  // loading never counts
  report(0, Phase::transcribing(0, 400));
  scheduler.advance(std::chrono::seconds(10));
  report(0, Phase::transcribing(20, 400));
  EXPECT_EQ(model->remainingText.get(), "") << "not at 20 s";
  scheduler.advance(std::chrono::seconds(10));
  report(0, Phase::transcribing(40, 400));
  EXPECT_EQ(model->remainingText.get(), "noch etwa 3 Minuten");
  runner.finishRun([](const auto&) { return transcriptOf({}, 1); });
  ASSERT_TRUE(settle([&] { return model->stage.get() != Stage::working(); }));

  // The second job measures from its own first report, although the clock has already run on for
  // 320 s. 27 s of audio in 27 s is a pace of one, so 55 − 27 = 28 s are left, and 2 s after 53.
  model->start("/daten/b.wav");
  ASSERT_TRUE(runner.waitForRun(2));
  report(1, Phase::transcribing(0, 55));
  scheduler.advance(std::chrono::seconds(27));
  report(1, Phase::transcribing(27, 55));
  EXPECT_EQ(model->remainingText.get(), "noch etwa 28 Sekunden");
  scheduler.advance(std::chrono::seconds(26));
  report(1, Phase::transcribing(53, 55));
  EXPECT_EQ(model->remainingText.get(), "noch etwa 2 Sekunden");
  runner.finishRun([](const auto&) { return transcriptOf({}, 1); });
  ASSERT_TRUE(settle([&] { return model->stage.get() != Stage::working(); }));
}

// Below a minute the seconds are cut, 59.9 to 59. From 60 s on, minutes are rounded with halves
// going up: 89 s is 1.48 and gives 1, 90 s is 1.5 and gives 2, 150 s is 2.5 and gives 3. An hour
// is still told in minutes.
TEST_F(FileJobModelTest, DurationsInWords) {
  struct Case {
    double seconds;
    const char* words;
  };
  for (const auto& c :
       {Case{59.9, "59 Sekunden"}, Case{1, "1 Sekunde"}, Case{0, "0 Sekunden"}, Case{60, "1 Minute"},
        Case{89, "1 Minute"}, Case{90, "2 Minuten"}, Case{150, "3 Minuten"}, Case{3600, "60 Minuten"}}) {
    EXPECT_EQ(FileJobModel::minutes(c.seconds), c.words) << c.seconds;
  }
}

TEST_F(FileJobModelTest, AFinishedJobWritesItsPageAndGoesFirstInTheHistory) {
  // Fills the history with 1000 entries, so that the job's entry has to push one out: alt 999, the
  // last in the list, goes and alt 998 moves to the end.
  std::vector<History::Entry> full;
  for (int i = 0; i < 1000; ++i)
    full.push_back(History::Entry::make("alt " + std::to_string(i), History::Kind::dictation));
  history.entries.set(full);
  markdown = true;
  pdf = true;
  // Three speakers but one name: the list of names is filled up with empty ones to the number of
  // speakers.
  finishJob("/daten/Gespräch.m4a", transcriptOf({"Ich", "bin", "Anna."}, 3, {"Anna"}));

  EXPECT_EQ(model->stage.get(), Stage::naming());
  EXPECT_EQ(model->names.get(), (std::vector<std::string>{"Anna", "", ""}));
  // The page is named after the transcript's source name, with the colon replaced by a hyphen,
  // while the history entry below carries the name of the file itself.
  const fs::path page = pages / "2026-12-13_14-05_Gespräch- Teil 1_ohne_namen.html";
  EXPECT_EQ(model->savedWithoutNames.get(), page);
  EXPECT_TRUE(fs::exists(page));
  EXPECT_TRUE(fs::exists(pages / "2026-12-13_14-05_Gespräch- Teil 1_ohne_namen.md"));
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_EQ(pdfs[0].first, pages / "2026-12-13_14-05_Gespräch- Teil 1_ohne_namen.pdf");
  EXPECT_EQ(notified, (std::vector<std::optional<fs::path>>{page}));

  const auto& entries = history.entries.get();
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries[0].text, "Ich bin Anna.");
  EXPECT_EQ(entries[0].kind, History::Kind::file);
  EXPECT_EQ(entries[0].source, "Gespräch.m4a");
  EXPECT_EQ(entries[0].audio, std::nullopt);
  EXPECT_EQ(entries[1].text, "alt 0");
  EXPECT_EQ(entries[999].text, "alt 998") << "the oldest entry went";
  for (const char* line :
       {"file page saved: 2026-12-13_14-05_Gespräch- Teil 1_ohne_namen.html",
        "file markdown saved: 2026-12-13_14-05_Gespräch- Teil 1_ohne_namen.md", "file job DONE: 3 lines, 3 speakers"}) {
    EXPECT_TRUE(logs.contains(line)) << line;
  }

  model->names.set({"Anna", "Ben", ""});
  // The page with names takes the time it is saved at, so it is called 14-08 beside the first
  // page's 14-05.
  wallClock += std::chrono::minutes(3);
  model->saveWithNames();
  EXPECT_EQ(model->stage.get(), Stage::saved());
  const fs::path named = pages / "2026-12-13_14-08_Gespräch- Teil 1_mit_namen.html";
  EXPECT_EQ(model->savedWithNames.get(), named);
  EXPECT_EQ(model->transcript.get()->names, (std::vector<std::string>{"Anna", "Ben", ""}));
  std::ifstream in(named);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("Ben"), std::string::npos);
  // One notification for each HTML page; the Markdown and PDF files beside them send none.
  EXPECT_EQ(notified.size(), 2u);
}

TEST_F(FileJobModelTest, NamesBeyondTheSpeakerCountAreKeptAndATranscriptWithoutLinesWritesNoPage) {
  finishJob("/daten/a.wav", transcriptOf({"Ja."}, 2, {"A", "B", "C"}));
  EXPECT_EQ(model->names.get(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(model->stage.get(), Stage::naming());
  // Counted between the two jobs, so that any file the second one wrote would show as a
  // difference.
  const auto pagesBefore = std::distance(fs::directory_iterator(pages), fs::directory_iterator());
  finishJob("/daten/b.wav", transcriptOf({}, 2));
  // Without lines there is no one to name, so the job skips the naming stage and ends as saved.
  EXPECT_EQ(model->stage.get(), Stage::saved());
  EXPECT_EQ(model->names.get(), (std::vector<std::string>{"", ""}));
  // Nothing recognised: an empty page would read as a result.
  EXPECT_EQ(model->savedWithoutNames.get(), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(pages), fs::directory_iterator()), pagesBefore);
  EXPECT_TRUE(logs.contains("file job: nothing recognised, no page written"));
}

// Two files of one name (another extension) converted in the same minute make the same page name: the
// second page is numbered, and neither it nor its Markdown or PDF takes the place of the first's. A job
// writes over only its own pages.
TEST_F(FileJobModelTest, PagesOfOneStemInOneMinuteNeverReplaceEachOther) {
  // With both on, a page stands for three files of one stem, and the number has to keep all three
  // apart.
  markdown = true;
  pdf = true;
  const std::string minute = pages.string() + "/2026-12-13_14-05_";
  finishJob("/daten/Vortrag lang.mp4", [] {
    Transcript t = transcriptOf({"Erster", "Vortrag."}, 1);
    t.sourceName = "Vortrag lang";
    return t;
  }());
  finishJob("/daten/Vortrag lang.wav", [] {
    Transcript t = transcriptOf({"Zweiter", "Vortrag."}, 1);
    t.sourceName = "Vortrag lang";
    return t;
  }());
  const fs::path first = minute + "Vortrag lang_ohne_namen.html", second = minute + "Vortrag lang 2_ohne_namen.html";
  EXPECT_EQ(model->savedWithoutNames.get(), second);
  const auto text = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_NE(text(first).find("Erster"), std::string::npos) << "the first page was replaced";
  EXPECT_NE(text(second).find("Zweiter"), std::string::npos);
  EXPECT_NE(text(minute + "Vortrag lang_ohne_namen.md").find("Erster"), std::string::npos);
  EXPECT_NE(text(minute + "Vortrag lang 2_ohne_namen.md").find("Zweiter"), std::string::npos);
  ASSERT_EQ(pdfs.size(), 2u);
  EXPECT_EQ(pdfs[1].first, fs::path(minute + "Vortrag lang 2_ohne_namen.pdf"));
  EXPECT_TRUE(logs.contains("file page saved: 2026-12-13_14-05_Vortrag lang 2_ohne_namen.html"));

  // Saved with names twice in the minute, and separated again: the job's own pages are written over.
  model->saveWithNames();
  model->names.set({"Greta"});
  model->saveWithNames();
  // The page with names carries no number although this job's first page does: the earlier job
  // saved none with names, so that name was free. The second save writes over the first, which is
  // why Greta is found in it.
  EXPECT_EQ(model->savedWithNames.get(), fs::path(minute + "Vortrag lang_mit_namen.html"));
  EXPECT_NE(text(minute + "Vortrag lang_mit_namen.html").find("Greta"), std::string::npos);
  model->reseparate();
  ASSERT_TRUE(runner.waitForSeparation(1));
  runner.finishSeparation([](const auto&) {
    Transcript t = transcriptOf({"Zweiter", "Vortrag."}, 2);
    t.sourceName = "Vortrag lang";
    return t;
  });
  ASSERT_TRUE(settle([&] { return !model->reseparating.get(); }));
  EXPECT_EQ(model->savedWithoutNames.get(), second);

  // A page of that name from elsewhere, even only its Markdown, is never written over either.
  std::ofstream(minute + "Vortrag lang 3_ohne_namen.md") << "fremd";
  finishJob("/daten/Vortrag lang.m4a", [] {
    Transcript t = transcriptOf({"Dritter."}, 1);
    t.sourceName = "Vortrag lang";
    return t;
  }());
  // The plain name and number 2 belong to the earlier jobs and number 3 is taken by the lone
  // Markdown file, so this page gets number 4.
  EXPECT_EQ(model->savedWithoutNames.get(), fs::path(minute + "Vortrag lang 4_ohne_namen.html"));
  EXPECT_EQ(text(minute + "Vortrag lang 3_ohne_namen.md"), "fremd");
}

TEST_F(FileJobModelTest, APageThatCannotBeWrittenFailsButTheHistoryEntryIsMade) {
  // This folder is not created, so writing the page fails. The history entry does not depend on
  // the page and is made all the same.
  pages = folder / "nicht-da";
  finishJob("/daten/a.wav", transcriptOf({"Hallo", "Welt."}, 1));
  ASSERT_EQ(model->stage.get().kind, Stage::Kind::failed);
  EXPECT_TRUE(model->stage.get().text.starts_with("Die Seite konnte nicht gespeichert werden: "))
      << model->stage.get().text;
  EXPECT_EQ(model->savedWithoutNames.get(), std::nullopt);
  EXPECT_TRUE(notified.empty());
  ASSERT_FALSE(history.entries.get().empty());
  EXPECT_EQ(history.entries.get()[0].text, "Hallo Welt.");
  // Saving with names fails in the same folder: the stage stays failed and no path is recorded.
  model->saveWithNames();
  EXPECT_EQ(model->stage.get().kind, Stage::Kind::failed);
  EXPECT_EQ(model->savedWithNames.get(), std::nullopt);
}

TEST_F(FileJobModelTest, RunnerErrorsAndCancelling) {
  model->start("/daten/a.wav");
  ASSERT_TRUE(runner.waitForRun(1));
  runner.finishRun(
      [](const auto&) -> Transcript { throw std::runtime_error("Resource path does not exist /daten/a.wav"); });
  ASSERT_TRUE(settle([&] { return model->stage.get().kind != Stage::Kind::working; }));
  EXPECT_EQ(model->stage.get(),
            Stage::failed("Die Datei konnte nicht umgewandelt werden: Resource path does not exist /daten/a.wav"));
  EXPECT_TRUE(logs.contains("file job FAILED: Resource path does not exist /daten/a.wav"));

  model->start("/daten/a.wav");
  ASSERT_TRUE(runner.waitForRun(2));
  // The stop request wakes the waiting run through its token, and the run ends with the
  // cancellation exception. The model goes back to idle and does not show this as a failure.
  model->task->request_stop();
  ASSERT_TRUE(settle([&] { return model->stage.get() == Stage::idle(); }));
  EXPECT_TRUE(logs.contains("file job CANCELLED"));
}

// The file tab leaves a job that still runs and starts another: whatever the first one reports later,
// its progress, its transcript or its cancellation, moves nothing of the second.
TEST_F(FileJobModelTest, ALateReportOfAnEarlierJobNeverMovesANewerOne) {
  model->start("/daten/alt.wav");
  ASSERT_TRUE(runner.waitForRun(1));
  // Set by hand to stand for the tab leaving the job. The first run is still waiting, but a start
  // is turned away only while the stage is working, so the second one goes through.
  model->stage.set(Stage::idle());
  model->start("/daten/neu.wav");
  ASSERT_TRUE(runner.waitForRun(2));
  report(1, Phase::transcribing(30, 60));
  const std::string stepText = model->stepText.get();

  report(0, Phase::speakers());
  EXPECT_EQ(model->step.get(), 1);
  EXPECT_EQ(model->stepText.get(), stepText);
  // Outcomes go out in the order of the calls, so this one ends the first job's run, not the newer
  // one's.
  runner.finishRun([](const auto&) { return transcriptOf({"Alt."}, 1); });
  // A dropped report leaves nothing to wait for, so the thread gets a short real pause to post its
  // result before that is run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  scheduler.runPending();
  EXPECT_EQ(model->stage.get(), Stage::working());
  EXPECT_EQ(model->transcript.get(), std::nullopt);
  EXPECT_EQ(model->fileName.get(), "neu.wav");

  runner.finishRun([](const auto&) { return transcriptOf({"Neu."}, 1); });
  ASSERT_TRUE(settle([&] { return model->stage.get() == Stage::naming(); }));
  EXPECT_EQ(model->transcript.get()->lines[0].text, "Neu.");
}

TEST_F(FileJobModelTest, SeparatingAgain) {
  model->reseparate();
  EXPECT_FALSE(model->reseparating.get()) << "nothing without a transcript";
  finishJob("/daten/a.wav", transcriptOf({"Eins", "zwei", "drei."}, 1));
  const auto firstPage = model->savedWithoutNames.get();
  // The separation must leave the stage alone. Setting it to idle, which a finished job with lines
  // does not end in, makes any change to it visible.
  model->stage.set(Stage::idle());

  struct Case {
    int people;
    std::optional<int> count;
    const char* line;
  };
  std::size_t n = 0;
  // Zero and negative numbers both mean that the number of people is left open: the runner gets no
  // count, and the model records 0 for it.
  for (const auto& c : {Case{0, std::nullopt, "file job: re-separating voices with auto people"},
                        Case{-2, std::nullopt, "file job: re-separating voices with auto people"},
                        Case{3, 3, "file job: re-separating voices with 3 people"}}) {
    SCOPED_TRACE(c.people);
    logs.clear();
    model->peopleCount.set(c.people);
    model->reseparate();
    EXPECT_TRUE(model->reseparating.get());
    EXPECT_TRUE(logs.contains(c.line));
    model->reseparate();  // while one runs: nothing
    ASSERT_TRUE(runner.waitForSeparation(++n));
    EXPECT_EQ(runner.separation(n - 1).count, c.count);
    EXPECT_EQ(runner.separation(n - 1).url, fs::path("/daten/a.wav"));
    // A minute later the page gets another name, so the check against the first page shows that a
    // new one was written.
    wallClock += std::chrono::minutes(1);
    runner.finishSeparation([](const auto&) { return transcriptOf({"Eins", "zwei", "drei."}, 3, {"X"}); });
    ASSERT_TRUE(settle([&] { return !model->reseparating.get(); }));
    EXPECT_EQ(model->transcript.get()->speakerCount, 3);
    EXPECT_EQ(model->separatedAgainFor.get(), c.count.value_or(0)) << "the panel says what this separation found";
    EXPECT_EQ(model->names.get(), (std::vector<std::string>{"X", "", ""}));
    EXPECT_NE(model->savedWithoutNames.get(), firstPage);
    EXPECT_EQ(model->stage.get(), Stage::idle()) << "the stage is not touched";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Takes the full ten seconds, since the wait has to run out to show that no further separation
  // began.
  EXPECT_FALSE(runner.waitForSeparation(n + 1)) << "the call made while one ran did nothing";

  // A copy of the transcript, kept to show that a failed separation changes neither the lines nor
  // their speakers, only the note.
  const auto before = model->transcript.get();
  model->reseparate();
  ASSERT_TRUE(runner.waitForSeparation(n + 1));
  runner.finishSeparation([](const auto&) -> Transcript { throw std::runtime_error("kaputt"); });
  ASSERT_TRUE(settle([&] { return !model->reseparating.get(); }));
  EXPECT_TRUE(logs.contains("re-separation FAILED: kaputt"));
  // The text stays; the panel is told why the voices could not be told apart.
  ASSERT_TRUE(model->transcript.get());
  EXPECT_EQ(model->transcript.get()->lines, before->lines);
  EXPECT_EQ(model->transcript.get()->speakerOfLine, before->speakerOfLine);
  EXPECT_EQ(model->transcript.get()->note,
            core::separationFailureNote(std::make_exception_ptr(std::runtime_error("kaputt"))));
  EXPECT_EQ(model->stage.get(), Stage::idle());
  finishJob("/daten/b.wav", transcriptOf({"Ja."}, 1));
  EXPECT_EQ(model->separatedAgainFor.get(), std::nullopt) << "a new file's first separation";
}

TEST_F(FileJobModelTest, AMeetingRecordsThenBecomesAJobOnItsMix) {
  model->stopMeeting();
  EXPECT_EQ(meetings.stops, 0) << "no meeting, nothing to stop";
  // Missing system sound does not stop a meeting: it goes on with the microphone alone, and a note
  // tells the user why.
  meetings.systemAudioError = "Keine Tonausgabe gefunden.";
  EXPECT_EQ(model->meetingLevels(), nullptr);
  model->startMeeting();
  EXPECT_TRUE(model->meetingActive());
  EXPECT_EQ(model->stage.get(), Stage::idle());
  EXPECT_EQ(model->meetingLevels(), meetings.levels) << "the window reads the recorder's levels";
  ASSERT_EQ(meetings.folders.size(), 1u);
  EXPECT_EQ(meetings.folders[0], folder / "Meetings" / "meeting_2026-12-13_14-05");
  EXPECT_TRUE(logs.contains("meeting STARTED → meeting_2026-12-13_14-05"));
  ASSERT_TRUE(settle([&] { return model->meetingNote.get().has_value(); }));
  EXPECT_EQ(model->meetingNote.get(),
            "Nur dein Mikrofon wird aufgenommen: der Ton des Computers konnte nicht aufgenommen werden (Keine "
            "Tonausgabe gefunden.).");
  model->startMeeting();
  EXPECT_EQ(meetings.folders.size(), 1u) << "one meeting at a time";

  const auto began = wallClock;
  // Two and a half minutes tell the log's rounding apart: it cuts to 2 min. The page is named by
  // the time the job ends, 14:07, while the title and the recorded time keep the start, 14:05.
  wallClock += std::chrono::seconds(150);
  model->stopMeeting();
  EXPECT_FALSE(model->meetingActive());
  EXPECT_EQ(model->meetingLevels(), nullptr);
  EXPECT_EQ(model->stage.get(), Stage::working());
  // The user knows a meeting by when it was, not by the name of its mix in the application's folder.
  const std::string title = "Meeting vom 13. Dezember 2026 um 14:05";
  EXPECT_EQ(model->fileName.get(), title);
  EXPECT_EQ(model->stepText.get(), "Meeting wird zusammengefügt …");
  EXPECT_TRUE(logs.contains("meeting STOPPED after 2 min → mixing"));
  // Asked through settle, which also runs what the model's threads post in the meantime;
  // waitForRun would only block the test's thread.
  ASSERT_TRUE(settle([&] { return runner.runCount() == 1; }));
  EXPECT_EQ(runner.run(0).url, meetings.folders[0] / "meeting.caf");
  EXPECT_TRUE(model->convertsMeeting());
  EXPECT_EQ(model->fileName.get(), title);
  EXPECT_EQ(model->stepText.get(), "Aufnahme wird gelesen …");
  // Changes the step text first, so that the loading report after it has to set it again, in the
  // wording for a recording and not the one for a file.
  report(0, Phase::transcribing(10, 20));
  report(0, Phase::loading());
  EXPECT_EQ(model->stepText.get(), "Aufnahme wird gelesen …");
  runner.finishRun([](const auto&) {
    Transcript t = transcriptOf({"Guten", "Tag."}, 1);
    t.sourceName = "meeting";
    return t;
  });
  ASSERT_TRUE(settle([&] { return model->stage.get() == Stage::naming(); }));
  EXPECT_EQ(history.entries.get()[0].source, title);
  ASSERT_TRUE(model->transcript.get());
  EXPECT_TRUE(model->transcript.get()->meeting);
  EXPECT_EQ(model->transcript.get()->sourceName, "Meeting");
  EXPECT_EQ(model->transcript.get()->recordedAt, began);
  EXPECT_EQ(model->savedWithoutNames.get(), pages / "2026-12-13_14-07_Meeting_ohne_namen.html");

  // The next one in the same minute gets a folder of its own.
  fs::create_directories(meetings.folders[0]);
  // Puts the clock back to the first meeting's minute. The scripted meeting creates no folder, so
  // the test has made it above; with that name taken, the second meeting gets the ending _2.
  wallClock -= std::chrono::seconds(150);
  model->startMeeting();
  ASSERT_EQ(meetings.folders.size(), 2u);
  EXPECT_EQ(meetings.folders[1], folder / "Meetings" / "meeting_2026-12-13_14-05_2");
  model->stopMeeting();
  ASSERT_TRUE(settle([&] { return runner.runCount() == 2; }));
  model->startMeeting();
  EXPECT_EQ(meetings.folders.size(), 2u) << "no meeting while a job works";
  model->task->request_stop();
  ASSERT_TRUE(settle([&] { return model->stage.get() == Stage::idle(); }));

  // A file after the meeting is a file again.
  model->start("/daten/b.wav");
  EXPECT_FALSE(model->convertsMeeting());
  EXPECT_EQ(model->fileName.get(), "b.wav");
  EXPECT_EQ(model->stepText.get(), "Datei wird gelesen …");
  model->task->request_stop();
  ASSERT_TRUE(settle([&] { return model->stage.get() == Stage::idle(); }));
}

TEST_F(FileJobModelTest, MeetingsThatFailToStartOrToBeSaved) {
  meetings.startError = "Kein Mikrofon gefunden.";
  model->startMeeting();
  ASSERT_TRUE(settle([&] { return model->stage.get().kind == Stage::Kind::failed; }));
  EXPECT_EQ(model->stage.get(), Stage::failed("Das Meeting konnte nicht starten: Kein Mikrofon gefunden."));
  EXPECT_FALSE(model->meetingActive());
  EXPECT_TRUE(logs.contains("meeting FAILED to start: Kein Mikrofon gefunden."));
  model->stopMeeting();
  // The meeting that failed to start was not kept, so there is nothing to stop.
  EXPECT_EQ(meetings.stops, 0);

  meetings.startError.reset();
  meetings.stopError = "Keine Aufnahme vorhanden.";
  model->startMeeting();
  model->stopMeeting();
  ASSERT_TRUE(settle([&] { return model->stage.get().kind == Stage::Kind::failed; }));
  EXPECT_EQ(model->stage.get(),
            Stage::failed("Das Meeting konnte nicht gespeichert werden: Keine Aufnahme vorhanden."));
  // Without a mix there is no file to convert, so no run may begin.
  EXPECT_EQ(runner.runCount(), 0u);
}

}  // namespace
}  // namespace quindle::app
