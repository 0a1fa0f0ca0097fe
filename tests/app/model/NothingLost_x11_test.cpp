// The real application killed (SIGKILL) at the moments that matter — during a recording, during a
// conversion, between the text and its paste, while the history is written — and started again: what the
// user said is still there, as a pasted text or as a history entry with its recording. On the test desktop
// with the trained test model, a held-out recording played into a pipe source.
//
// Every run kills it three times at random moments from a printed seed; the disabled soak (scripts/soak-kills,
// QUINDLE_KILL_SOAK=N kills, with a kill of the engine helper alone after every third) is too long for every
// run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/LastRecording.h"
#include "app/entry/InstanceChannel.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/SocketFlood.h"
#include "tests/app/model/EngineHelpers.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One application home on the test desktop, started, killed and started again; each start writes a log
// of its own (the last one's is set aside), so that the rig's waits count the present run only.
class Lives {
 public:
  Lives(const testsupport::TestDesktop& desktop, const fs::path& folder) : rig(desktop, folder), desktop_(desktop) {}

  [[nodiscard]] std::string start() {
    // The last start's fixture goes first: its window closing must not take the focus from the new one.
    fixture_.reset();
    fixture_ = testsupport::FixtureProcess::start(desktop_, {"Fixture", "quindle-fixture"});
    if (!fixture_) return "no fixture application";
    return rig.start([this] { return fixture_->activate(); });
  }

  // SIGKILL to the application and its engine helper, at once; the helper is stopped first so that it
  // cannot answer in between. The log moves aside for the next start.
  void kill() {
    std::vector<int> helpers = testsupport::engineHelpersOf(rig.app->pid());
    for (const int helper : helpers) ::kill(helper, SIGSTOP);
    (void)rig.app->signal(SIGKILL);
    (void)testsupport::waitForExit(*rig.app);
    helpers.insert(helpers.end(), helpers_.begin(), helpers_.end());
    for (const int helper : helpers) ::kill(helper, SIGKILL);
    helpers_.clear();
    const fs::path log = rig.home.logFile();
    std::error_code ignored;
    fs::rename(log, fs::path(log) += "." + std::to_string(++runs_), ignored);
  }

  // Stops the engine helper, so that a conversion cannot finish before the kill.
  void stopHelper() {
    helpers_ = testsupport::engineHelpersOf(rig.app->pid());
    for (const int helper : helpers_) ::kill(helper, SIGSTOP);
  }

  // The log of the run the last kill ended.
  [[nodiscard]] fs::path lastLog() const { return fs::path(rig.home.logFile()) += "." + std::to_string(runs_); }

  [[nodiscard]] fs::path keptFolder() const { return rig.home.folder() / "data" / "Tarnwick" / "Aufnahmen"; }
  [[nodiscard]] std::optional<std::string> fixtureText() const { return fixture_->text("line"); }

  testsupport::DictatingApp rig;

 private:
  testsupport::TestDesktop desktop_;
  std::unique_ptr<testsupport::FixtureProcess> fixture_;
  std::vector<int> helpers_;
  int runs_ = 0;
};

// How far the log's last dictation (from its last "recording STARTED" on) had come by a kill, as the log tells
// it: a run the engine helper's kills left alive goes on with the next dictation in the same log.
struct Moments {
  bool stopped = false;      // the recording was over
  bool converted = false;    // its text was there
  bool pasted = false;       // the text was pasted
  bool helperEnded = false;  // the engine helper ended under its conversion, before the text
  bool failed = false;       // the conversion failed
  bool empty = false;        // the conversion gave no text ("nichts erkannt")
};

Moments momentsIn(const fs::path& log) {
  Moments m;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto has = [&](const char* message) { return line.find(message) != std::string::npos; };
    if (has("recording STARTED")) m = {};
    m.helperEnded = m.helperEnded || (m.stopped && !m.converted && has("engine: helper process ended unexpectedly"));
    m.stopped = m.stopped || has("recording STOPPED");
    m.converted = m.converted || has("transcription DONE");
    m.pasted = m.pasted || has("result auto-pasted");
    m.failed = m.failed || has("transcription FAILED");
    m.empty = m.empty || has("transcription EMPTY");
  }
  return m;
}

// Seconds of audio in a kept recording; -1 when it cannot be read.
double secondsIn(const fs::path& file) {
  const auto samples = LastRecording::load(file);
  return samples ? static_cast<double>(samples->size()) / LastRecording::kSampleRate : -1;
}

#define QUINDLE_LIVES_OR_SKIP(lives, label) \
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);    \
  testing::TempFolder folder{label};        \
  Lives lives(desktop, folder.path());      \
  if (!lives.rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << lives.rig.missing()

TEST(NothingLost, AKillDuringTheConversionLeavesTheRecordingAsAnEntryAtTheNextStart) {
  QUINDLE_LIVES_OR_SKIP(lives, "killed_converting");
  const testsupport::AppHome& home = lives.rig.home;
  ASSERT_EQ(lives.start(), "");
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(lives.rig.play());
  lives.stopHelper();
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STOPPED", 1)) << home.tail(40);
  ASSERT_EQ(home.countPrefix("transcription DONE"), 0u) << "the helper was stopped: no text can have come";
  lives.kill();

  ASSERT_EQ(lives.start(), "");
  EXPECT_EQ(home.countPrefix("history: 1 recordings without an entry"), 1u) << home.tail(40);
  const auto entries = lives.rig.history();
  ASSERT_EQ(entries.size(), 1u);
  // Kept without text, or already converted by itself once the model was ready (tests/app/entry/
  // ResumedConversions_x11_test.cpp follows that conversion to its end).
  EXPECT_TRUE(entries[0].kind == History::Kind::discarded || !entries[0].text.empty()) << home.tail(40);
  ASSERT_TRUE(entries[0].audio.has_value());
  // The recording was finished before the conversion began: every second played is in it.
  const double played = static_cast<double>(lives.rig.recording.size()) / LastRecording::kSampleRate;
  EXPECT_GE(secondsIn(lives.keptFolder() / *entries[0].audio), played) << *entries[0].audio;
}

TEST(NothingLost, AKillOneSecondIntoSpeechKeepsAtLeastHalfASecond) {
  QUINDLE_LIVES_OR_SKIP(lives, "killed_recording");
  const testsupport::AppHome& home = lives.rig.home;
  ASSERT_EQ(lives.start(), "");
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  std::thread speaker([&] { (void)lives.rig.play(); });
  std::this_thread::sleep_for(1s);
  lives.kill();
  (void)testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl});
  speaker.join();

  ASSERT_EQ(lives.start(), "");
  const auto entries = lives.rig.history();
  ASSERT_EQ(entries.size(), 1u) << home.tail(40);
  EXPECT_EQ(entries[0].kind, History::Kind::discarded);
  ASSERT_TRUE(entries[0].audio.has_value());
  // Saved every half second: what was said up to half a second before the kill is there.
  EXPECT_GE(secondsIn(lives.keptFolder() / *entries[0].audio), 0.5) << *entries[0].audio;
}

TEST(NothingLost, AKillBetweenTheTextAndItsPasteNeverLeavesPasted) {
  QUINDLE_LIVES_OR_SKIP(lives, "killed_before_paste");
  const testsupport::AppHome& home = lives.rig.home;
  // The hot key's countdown holds a finished text back for what is left of it, at most 3 s. Learned rates
  // far above any real one make the countdown longer than any conversion, so that the text always waits the
  // whole 3 s: the moment the kill must land in, from the text's log line on.
  lives.rig.writeDefaults(R"({"targetMode": "cursor", "waitRatesGPU": [10, 10, 10, 10, 10, 10, 10, 10]})");
  // A kill that lands after the paste (the test was not given the processor in those seconds) missed its
  // moment: the product's part is still checked, and the scenario is tried again.
  constexpr int kTries = 4;
  std::string missed;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    ASSERT_EQ(lives.start(), "");
    const std::size_t before = lives.rig.history().size();
    ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
    ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
    ASSERT_TRUE(lives.rig.play());
    ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
    const auto until = Clock::now() + 300s;
    while (home.countPrefix("transcription DONE") == 0 && Clock::now() < until) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(home.countPrefix("transcription DONE"), 1u) << home.tail(40);
    lives.kill();
    const Moments moments = momentsIn(lives.lastLog());
    const std::string inWindow = lives.fixtureText().value_or("");

    ASSERT_EQ(lives.start(), "");
    const auto entries = lives.rig.history();
    ASSERT_EQ(entries.size(), before + 1) << home.tail(40);
    EXPECT_FALSE(entries[0].text.empty());
    ASSERT_TRUE(entries[0].audio.has_value());
    EXPECT_GT(secondsIn(lives.keptFolder() / *entries[0].audio), 0.0);
    if (moments.pasted) {
      // Pasted before the kill: then it is in the window and said so.
      EXPECT_EQ(entries[0].status.value_or(""), "eingefügt");
      EXPECT_EQ(inWindow, entries[0].text);
      missed += "\n  try " + std::to_string(attempt) + ": the paste came before the kill";
      std::cout << "try " << attempt << " missed its moment: the paste came before the kill\n";
      lives.kill();
      continue;
    }
    EXPECT_EQ(entries[0].status.value_or(""), "kopiert, nicht eingefügt");
    EXPECT_EQ(inWindow, "") << "nothing reached the window";
    return;
  }
  GTEST_SKIP() << "every try missed its moment (the kill came after the paste each time), nothing was shown "
                  "either way:"
               << missed;
}

TEST(NothingLost, AKillWhileTheHistoryIsWrittenLosesNoEntry) {
  QUINDLE_LIVES_OR_SKIP(lives, "killed_saving");
  const testsupport::AppHome& home = lives.rig.home;
  // A full history of long texts, so that each save takes a while: the kill lands inside one.
  std::vector<History::Entry> old;
  for (std::size_t i = 0; i + 1 < History::kMaxEntries; ++i) {
    old.push_back(History::Entry::make(std::string(6000, static_cast<char>('a' + i % 26)), History::Kind::dictation));
  }
  const fs::path data = home.folder() / "data" / "Tarnwick";
  fs::create_directories(data);

  // The save writes a temporary file beside history.json and renames it: killed while it stands. A save the
  // test did not see (it was not given the processor in those milliseconds) missed its moment: the scenario
  // is tried again from the same history.
  constexpr int kTries = 4;
  bool caught = false;
  for (int attempt = 1; attempt <= kTries && !caught; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    // A missed try's history and recording go: the next one starts where the first did.
    for (const auto& e : fs::directory_iterator(data)) {
      if (e.path().filename().string().starts_with(".history.json.")) fs::remove(e.path());
    }
    std::ofstream(data / "history.json") << encodeHistory(old);
    fs::remove_all(lives.keptFolder());
    ASSERT_EQ(lives.start(), "");
    ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
    ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
    ASSERT_TRUE(lives.rig.play());
    ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
    const auto until = Clock::now() + 300s;
    while (!caught && Clock::now() < until && home.countPrefix("result auto-pasted") == 0) {
      for (const auto& e : fs::directory_iterator(data)) {
        if (e.path().filename().string().starts_with(".history.json.")) caught = true;
      }
      if (!caught) std::this_thread::sleep_for(1ms);
    }
    lives.kill();
    if (!caught) std::cout << "try " << attempt << " missed its moment: no save seen before the paste\n";
  }
  if (!caught) GTEST_SKIP() << "every try missed its moment: no save seen before the paste in " << kTries << " tries";

  ASSERT_EQ(lives.start(), "");
  const auto entries = lives.rig.history();
  // The old list whole, with the new dictation or without it (then its recording came back).
  ASSERT_GE(entries.size(), old.size()) << home.tail(40);
  EXPECT_TRUE(
      std::equal(old.begin(), old.end(), entries.end() - static_cast<std::ptrdiff_t>(old.size()),
                 [](const History::Entry& a, const History::Entry& b) { return a.id == b.id && a.text == b.text; }));
  EXPECT_FALSE(fs::exists(data / "history.json.corrupt")) << "nothing was damaged";
  ASSERT_EQ(entries.size(), old.size() + 1) << "the dictation has its entry, with text or kept without";
  // Killed in the save that added the dictation, its recording came back as an entry of its own (placed by
  // its time, the old list's order untouched); killed in a later one, the entry was already written.
  const bool recovered = home.countPrefix("history: 1 recordings without an entry") == 1;
  std::cout << (recovered ? "killed in the save adding the entry: recording recovered\n"
                          : "killed in a later save: the entry was written\n");
  EXPECT_EQ(entries[0].kind, recovered ? History::Kind::discarded : History::Kind::dictation);
  ASSERT_TRUE(entries[0].audio.has_value());
  EXPECT_GT(secondsIn(lives.keptFolder() / *entries[0].audio), 0.0);
}

// Fills `folder` up with one file until its file system refuses more; the file, to be removed when space is
// to come back.
fs::path fillUp(const fs::path& folder) {
  const fs::path filler = folder / "filler";
  std::ofstream out(filler, std::ios::binary);
  const std::string block(64 * 1024, 'x');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
  // The last partial blocks: byte by byte until not one more fits.
  out.clear();
  for (int i = 0; i < 64 * 1024 && out.put('x') && out.flush(); ++i) {
  }
  return filler;
}

// The history and the recordings on a small file system of their own, full before the application starts:
// the dictation still reaches the window, the field and the log say in plain words what was not kept, and
// once space is back the history kept in memory is written.
TEST(NothingLost, ADiskFullOfHistoryAndRecordingsLosesNoText) {
  QUINDLE_LIVES_OR_SKIP(lives, "disk_full");
  const testsupport::AppHome& home = lives.rig.home;
  testing::TmpfsFolder disk(folder.path() / "disk");
  if (!disk) QUINDLE_FIXTURE_MISSING() << disk.why();
  lives.rig.environment["TARNWICK_HISTORY_ROOT"] = disk.path().string();
  const fs::path filler = fillUp(disk.path());
  ASSERT_GT(fs::file_size(filler), 0u);

  ASSERT_EQ(lives.start(), "");
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(lives.rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted", 1, 300s)) << home.tail(40);
  EXPECT_EQ(home.countPrefix("history: NOT saved"), 1u) << home.tail(40);
  EXPECT_GE(home.countPrefix("field: Kein Speicherplatz: die Aufnahme konnte nicht gesichert werden · Kein "
                             "Speicherplatz: der Verlauf konnte nicht gesichert werden"),
            1u)
      << home.tail(40);
  EXPECT_GE(home.countPrefix("transcription DONE"), 1u);
  std::string text;
  const auto until = Clock::now() + 30s;
  while ((text = lives.fixtureText().value_or("")).empty() && Clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(text.empty()) << "the text reached the window";
  EXPECT_FALSE(fs::exists(disk.path() / "history.json")) << "nothing could be written";

  // Space comes back; the application, asked to quit, writes what it kept in memory.
  fs::remove(filler);
  (void)lives.rig.app->signal(SIGTERM);
  (void)testsupport::waitForExit(*lives.rig.app);
  std::ifstream in(disk.path() / "history.json");
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::vector<History::Entry> entries;
  ASSERT_NO_THROW(entries = decodeHistory(bytes.str())) << home.tail(40);
  ASSERT_EQ(entries.size(), 1u) << home.tail(40);
  EXPECT_EQ(entries[0].text, text);
}

// The history read from its file as it stands; empty while there is none or it does not decode.
std::vector<History::Entry> historyOnDisk(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream bytes;
  bytes << in.rdbuf();
  try {
    return decodeHistory(bytes.str());
  } catch (const std::exception&) {
    return {};
  }
}

// Space that returns is used at once: the history and the recording kept in memory are written without a
// change or a quit, the entry naming the recording, so that a kill after that loses neither.
TEST(NothingLost, ADictationTheDiskRefusedIsWrittenWithItsRecordingOnceSpaceReturns) {
  QUINDLE_LIVES_OR_SKIP(lives, "disk_full_returns");
  const testsupport::AppHome& home = lives.rig.home;
  testing::TmpfsFolder disk(folder.path() / "disk");
  if (!disk) QUINDLE_FIXTURE_MISSING() << disk.why();
  lives.rig.environment["TARNWICK_HISTORY_ROOT"] = disk.path().string();
  const fs::path filler = fillUp(disk.path());

  ASSERT_EQ(lives.start(), "");
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(lives.rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted", 1, 300s)) << home.tail(40);
  ASSERT_EQ(home.countPrefix("history: NOT saved"), 1u) << home.tail(40);
  std::string text;
  for (const auto until = Clock::now() + 30s;
       (text = lives.fixtureText().value_or("")).empty() && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(text.empty()) << "the text reached the window";
  // Not one whole second of the recording fitted on the full disk.
  const double played = static_cast<double>(lives.rig.recording.size()) / LastRecording::kSampleRate;
  const auto onDiskBefore = [&] {
    std::error_code ignored;
    double most = 0;
    for (auto it = fs::directory_iterator(disk.path() / "Aufnahmen", ignored);
         !ignored && it != fs::directory_iterator(); it.increment(ignored)) {
      most = std::max(most, secondsIn(it->path()));
    }
    return most;
  }();
  ASSERT_LT(onDiskBefore, 1.0) << "the disk was not full";

  // Space comes back; nothing else happens. Within the retries' longest interval the history is on disk,
  // its entry naming the recording's file.
  fs::remove(filler);
  const fs::path file = disk.path() / "history.json";
  std::vector<History::Entry> written;
  for (const auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    written = historyOnDisk(file);
    if (!written.empty() && written[0].audio) break;
  }
  ASSERT_EQ(written.size(), 1u) << home.tail(40);
  ASSERT_TRUE(written[0].audio.has_value()) << home.tail(40);
  // The log is written after the files: a loaded run read the history before the line stood in the log.
  const std::string whole = "recording: written whole now that there is space: " + *written[0].audio;
  EXPECT_TRUE(home.waitForPrefix("history: saved again", 1, 60s)) << home.tail(40);
  EXPECT_TRUE(home.waitForPrefix(whole, 1, 60s)) << home.tail(40);
  EXPECT_EQ(home.countPrefix(whole), 1u) << home.tail(40);

  lives.kill();
  ASSERT_EQ(lives.start(), "");
  const auto entries = historyOnDisk(file);
  ASSERT_EQ(entries.size(), 1u) << home.tail(40);
  EXPECT_EQ(entries[0].text, text);
  ASSERT_TRUE(entries[0].audio.has_value());
  // Every second played is in the file: the recording was whole in memory.
  EXPECT_GE(secondsIn(disk.path() / "Aufnahmen" / *entries[0].audio), played) << *entries[0].audio;
}

// 2,000 connections held on the instance socket and a flood of "activate" while a dictation runs: the text
// still lands in the window the user writes in, the window comes to the front once the dictation is over,
// the application keeps to its descriptors and its log stays small.
TEST(NothingLost, AFloodOfTheInstanceSocketDuringADictationTakesNothingFromIt) {
  QUINDLE_LIVES_OR_SKIP(lives, "socket_flood");
  const testsupport::AppHome& home = lives.rig.home;
  ASSERT_EQ(lives.start(), "");
  const pid_t pid = lives.rig.app->pid();
  const int before = testsupport::descriptorsOf(pid);
  const std::string path =
      (home.folder() / "runtime" / ("com.tarnwick.dictation-" + std::to_string(::getuid()) + ".socket")).string();

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  int most = before;
  long long lines = 0;
  long connections = 0;
  {
    testsupport::SocketFlood flood(path, 2000);
    std::atomic<bool> played = false;
    std::thread speaker([&] {
      played = lives.rig.play();
      (void)testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl});
    });
    const auto until = Clock::now() + 300s;
    while (home.countPrefix("result auto-pasted") + home.countPrefix("result shown") == 0 && Clock::now() < until) {
      most = std::max(most, testsupport::descriptorsOf(pid));
      std::this_thread::sleep_for(5ms);
    }
    speaker.join();
    ASSERT_TRUE(played);
    lines = flood.lines();
    connections = flood.connected();
    EXPECT_TRUE(flood.allHeld()) << connections;
  }
  std::cout << connections << " connections, " << lines << " activate lines during the dictation; descriptors "
            << before << " before, at most " << most << "\n";
  ASSERT_TRUE(lives.rig.app->isRunning()) << home.tail(40);
  ASSERT_EQ(home.countPrefix("result auto-pasted"), 1u) << home.tail(40);
  const auto entries = lives.rig.settledHistory("eingefügt");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status.value_or(""), "eingefügt");
  EXPECT_FALSE(entries[0].text.empty());
  std::string text;
  for (const auto until = Clock::now() + 30s;
       (text = lives.fixtureText().value_or("")).empty() && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(text, entries[0].text) << "the text is in the window in front\n" << home.tail(40);
  EXPECT_LE(most, before + InstanceChannel::kMaxConnections + InstanceChannel::kMaxWaiting + 8);
  EXPECT_GT(lines, 0);
  // The window waited for the dictation, then came once.
  EXPECT_EQ(home.countPrefix("reopen (second start) held until the dictation ends"), 1u) << home.tail(40);
  EXPECT_TRUE(home.waitFor("reopen (held)")) << home.tail(40);
  EXPECT_LT(fs::file_size(home.logFile()), 256u * 1024u);
}

// The parts of a dictation a kill is aimed at, in turn, each after the log line that begins it. The last is a
// kill of the engine helper alone during the conversion, which the application lives through.
enum class Part { recording, conversion, delivery, helper };

const char* nameOf(Part part) {
  switch (part) {
    case Part::recording:
      return "recording";
    case Part::conversion:
      return "conversion";
    case Part::delivery:
      return "delivery";
    case Part::helper:
      return "helper during conversion";
  }
  return "?";
}

// The part a kill of the application landed in, as the run's log tells it; "after" when the text was pasted.
std::string landedIn(const Moments& m) {
  if (m.pasted) return "after";
  if (m.converted) return nameOf(Part::delivery);
  if (m.stopped) return nameOf(Part::conversion);
  return nameOf(Part::recording);
}

// The failures the running test has had so far: a kill after which one more came lost something.
int failuresSoFar() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}

// The log's last dictation once it has ended in the running application: its text delivered (a "result …"
// line), or its conversion failed or empty; what the log says after `timeout` otherwise.
Moments endedIn(const testsupport::AppHome& home, std::chrono::seconds timeout) {
  const auto ended = [&] {
    bool delivered = false;
    bool converted = false;
    std::ifstream in(home.logFile());
    for (std::string line; std::getline(in, line);) {
      if (line.find("recording STARTED") != std::string::npos) converted = delivered = false;
      converted = converted || line.find("transcription DONE") != std::string::npos;
      delivered = delivered || (converted && line.find("  result ") != std::string::npos);
    }
    const Moments m = momentsIn(home.logFile());
    return delivered || m.failed || m.empty;
  };
  for (const auto until = Clock::now() + timeout; !ended() && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  return momentsIn(home.logFile());
}

// Kills at random moments of dictations, each followed by a start that must account for the dictation:
// pasted, or in the history with its recording. The kills take the parts of a dictation in turn (recording,
// conversion, delivery), each at a random moment after the log line that begins it: the recording's start,
// its end, the text; after every third, the engine helper alone is killed at a random moment of a
// conversion, and the dictation must still come to its text on a new helper, never to "nichts erkannt". A
// kill that came too late for its part (the part was over before the test got the processor back) is checked
// all the same and tried again at a new, earlier moment, a few times. The moments come from a seed that is
// printed first (QUINDLE_KILL_SEED repeats them). The dictations go through the hot key, whose countdown
// holds a finished text back for 3 s (learned rates far above any real one make it always that long): the
// delivery's span. Every kill is a row of the table printed as it goes and again at the end.
void soak(const testsupport::TestDesktop& desktop, Lives& lives, int kills) {
  const char* fixed = std::getenv("QUINDLE_KILL_SEED");
  const unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::atoll(fixed)) : std::random_device{}();
  std::cout << "kill soak: " << kills << " kills of the application";
  if (kills > 3) std::cout << " and one of its engine helper after every third";
  std::cout << ", from seed " << seed << " (QUINDLE_KILL_SEED=" << seed << " repeats the moments)" << std::endl;
  SCOPED_TRACE("QUINDLE_KILL_SEED=" + std::to_string(seed));
  const testsupport::AppHome& home = lives.rig.home;
  // Written again before every start: the rates the application learns from the dictations would shorten the
  // countdown, and with it the delivery's span, run by run.
  const auto start = [&] {
    lives.rig.writeDefaults(R"({"targetMode": "cursor", "waitRatesGPU": [10, 10, 10, 10, 10, 10, 10, 10]})");
    return lives.start();
  };
  const double played = static_cast<double>(lives.rig.recording.size()) / LastRecording::kSampleRate;
  std::mt19937 random(seed);
  // The spans the moments are drawn from, in seconds after the line that begins the part. A conversion's
  // length is not known before it ends: guessed, and halved when a kill came after its text.
  double span[] = {played, 1.0, 2.5, 1.0};
  constexpr int kTries = 4;
  const std::string header =
      "| kill | aimed at | try | moment | landed in | what came back | lost |\n|---|---|---|---|---|---|---|";
  std::vector<std::string> rows;
  int pasted = 0, copied = 0, kept = 0, unspoken = 0, hit = 0, missed = 0, appKills = 0, helperKills = 0;
  std::cout << header << std::endl;
  ASSERT_EQ(start(), "");
  // After every third part of a dictation aimed at with the application's kill, one with the helper's; the
  // three-kill run has none.
  for (int aim = 1, appAims = 0; appAims < kills; ++aim) {
    SCOPED_TRACE("kill " + std::to_string(aim));
    const Part part = kills > 3 ? static_cast<Part>((aim - 1) % 4) : static_cast<Part>((aim - 1) % 3);
    const int index = static_cast<int>(part);
    if (part != Part::helper) ++appAims;
    bool landed = false;
    for (int attempt = 1; attempt <= kTries && !landed; ++attempt) {
      const int failuresBefore = failuresSoFar();
      const std::size_t before = lives.rig.history().size();
      const double at = std::uniform_real_distribution<double>(0.0, span[index])(random);
      // The lines of this dictation are the ones past these counts: a helper's kill leaves the run, and its log,
      // to the next dictation.
      const char* const begins[] = {"recording STARTED", "recording STOPPED", "transcription DONE",
                                    "recording STOPPED"};
      const std::size_t begunBefore = home.countPrefix(begins[index]);
      const std::size_t startsBefore = home.countPrefix("recording STARTED");
      const std::size_t textsBefore = home.countPrefix("transcription DONE");
      std::atomic<bool> started = false;
      Clock::time_point startedAt{};
      ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
      std::thread speaker([&] {
        if (!home.waitForPrefix("recording STARTED", startsBefore + 1, 60s)) return;
        startedAt = Clock::now();
        started = true;
        (void)lives.rig.play();
        (void)testsupport::xdotool(desktop, {"key", "ctrl+alt+period"});
      });
      const bool begun = [&] {
        const auto until = Clock::now() + 300s;
        while (home.countPrefix(begins[index]) <= begunBefore) {
          if (Clock::now() >= until) return false;
          std::this_thread::sleep_for(2ms);
        }
        return true;
      }();
      if (begun) std::this_thread::sleep_for(std::chrono::duration<double>(at));
      const Clock::time_point killedAt = Clock::now();
      std::ostringstream moment;
      moment << std::fixed << std::setprecision(2) << at << " s after \"" << begins[index] << "\"";
      const auto row = [&](const std::string& where, const std::string& came) {
        const bool lost = failuresSoFar() > failuresBefore;
        rows.push_back("| " + std::to_string(aim) + " | " + nameOf(part) + " | " + std::to_string(attempt) + " | " +
                       moment.str() + " | " + where + " | " + came + " | " + (lost ? "YES" : "no") + " |");
        std::cout << rows.back() << std::endl;
      };

      if (part == Part::helper) {
        // The engine helper alone: the application goes on with the dictation on a new one.
        const std::vector<int> killed = testsupport::killEngineHelpers(lives.rig.app->pid());
        const bool late = home.countPrefix("transcription DONE") > textsBefore;
        ++helperKills;
        speaker.join();
        ASSERT_TRUE(begun) << "no \"" << begins[index] << "\" in the log\n" << home.tail(40);
        EXPECT_FALSE(killed.empty()) << "no engine helper to kill";
        const Moments moments = endedIn(home, 300s);
        ASSERT_TRUE(lives.rig.app->isRunning()) << home.tail(40);
        // Landed when the helper's end cut a call of the conversion short; else it came after the text, or
        // before the conversion's first call (a new helper took that call from its start).
        landed = moments.helperEnded;
        const std::string where = landed ? nameOf(Part::helper) : late ? "after the text" : "before the first call";
        if (late) span[index] /= 2;
        // Pasted means the entry says so: wait for it to be written.
        const auto entries =
            lives.rig.settledHistory(moments.pasted ? std::optional<std::string>("eingefügt") : std::nullopt);
        ASSERT_EQ(entries.size(), before + 1) << "the dictation has its entry\n" << home.tail(40);
        const History::Entry& entry = entries.front();
        EXPECT_NE(entry.status.value_or(""), "nichts erkannt") << "a cut conversion is not silence\n" << home.tail(40);
        EXPECT_FALSE(moments.empty) << home.tail(40);
        EXPECT_FALSE(entry.text.empty()) << "one end of the helper is made up for on a new one\n" << home.tail(40);
        ASSERT_TRUE(entry.audio.has_value());
        EXPECT_GT(secondsIn(lives.keptFolder() / *entry.audio), 0.0) << *entry.audio;
        std::string came;
        if (entry.text.empty()) {
          came = "kept as a recording (" + entry.status.value_or("no status") + ")";
          ++kept;
        } else if (moments.pasted) {
          came = "converted, pasted";
          ++pasted;
        } else {
          came = "converted, not pasted";
          ++copied;
        }
        row(where, came + " (the application went on)");
        continue;
      }

      lives.kill();
      ++appKills;
      ASSERT_TRUE(begun) << "no \"" << begins[index] << "\" in the log\n" << home.tail(40);
      const Moments moments = momentsIn(lives.lastLog());
      // Read once the application is gone: a paste sent just before the kill is in the window by now.
      const std::string text = lives.fixtureText().value_or("");
      speaker.join();
      const double spoken = started ? std::chrono::duration<double>(killedAt - startedAt).count() : 0.0;
      const std::string where = landedIn(moments);
      landed = where == nameOf(part);

      // The next start finds the dictation, and is the next one's.
      ASSERT_EQ(start(), "");
      std::vector<History::Entry> entries;
      ASSERT_NO_THROW(entries = lives.rig.history()) << "history.json whole after kill " << aim;
      ASSERT_FALSE(fs::exists(home.folder() / "data" / "Tarnwick" / "history.json.corrupt"));
      if (!landed) span[index] /= 2;
      if (spoken < 0.6 && !moments.stopped) {
        // Less than one save: nothing or an empty recording (removed at start) is all there can be.
        EXPECT_LE(entries.size(), before + 1);
        ++unspoken;
        row(where, "never started (" + std::to_string(spoken).substr(0, 4) + " s spoken)");
        continue;
      }
      ASSERT_EQ(entries.size(), before + 1) << "the dictation has its entry\n" << home.tail(40);
      const History::Entry& entry = entries.front();
      if (entry.status == std::optional<std::string>("eingefügt")) {
        EXPECT_TRUE(moments.pasted) << "called pasted, yet no paste was logged before the kill";
        EXPECT_EQ(text, entry.text) << "pasted means it is in the window";
        ++pasted;
        row(where, "converted, pasted");
      } else {
        ASSERT_TRUE(entry.audio.has_value());
        const double seconds = secondsIn(lives.keptFolder() / *entry.audio);
        EXPECT_GT(seconds, 0.0) << *entry.audio;
        ++(entry.text.empty() ? kept : copied);
        std::ostringstream came;
        came << std::fixed << std::setprecision(1);
        if (entry.text.empty()) {
          came << "kept as a recording (" << seconds << " s)";
        } else {
          came << "converted, not pasted";
        }
        row(where, came.str());
      }
    }
    ++(landed ? hit : missed);
    if (!landed) std::cout << "kill " << aim << ": every try missed the " << nameOf(part) << "\n";
  }
  std::cout << "\nseed " << seed << ": " << appKills << " kills of the application, " << helperKills
            << " of its engine helper; " << hit << " parts hit, " << missed << " missed by every try; " << pasted
            << " pasted, " << copied << " converted and not pasted, " << kept << " kept as a recording without text, "
            << unspoken << " never started\n"
            << header << "\n";
  for (const std::string& line : rows) std::cout << line << "\n";
}

// Three kills in every run, so that each run tries moments nobody chose; the seed in the output repeats them.
TEST(NothingLost, ThreeKillsAtRandomMomentsEachLeaveTheirDictation) {
  QUINDLE_LIVES_OR_SKIP(lives, "killed_three");
  soak(desktop, lives, 3);
}

// As many kills as QUINDLE_KILL_SOAK asks for (default 30), too long for every run: disabled, so that the
// program's result is its other cases' rather than a skip; scripts/soak-kills runs it.
TEST(NothingLost, DISABLED_Soak) {
  const char* asked = std::getenv("QUINDLE_KILL_SOAK");
  if (asked == nullptr) asked = "30";
  QUINDLE_LIVES_OR_SKIP(lives, "killed_soak");
  soak(desktop, lives, std::atoi(asked));
}

}  // namespace
}  // namespace quindle::app
