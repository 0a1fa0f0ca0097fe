// The real application's engine helper killed (SIGKILL) during a conversion, as a crash or the kernel's
// out-of-memory killer ends it, on the test desktop with the trained test model: the call the kill cut is made
// again on a new helper and the dictation ends with its text, never as "nichts erkannt"; a helper killed again
// under that second call fails the conversion, which the entry says, keeping the recording for "Erneut
// umwandeln". The dictation is a held-out recording under three seconds: an empty piece that short is not
// read again, so a cut call taken for silence would end as "nichts erkannt".
//
// The kill's moment is taken from the log: after the line that says the conversion began ("recording
// STOPPED … → transcribing"), the helper's line for the language question it answered, the reading being asked
// for next; at a delay after it searched try by try: a kill that cut the language question or nothing was
// early, one after the text late. Only a cut of the conversion's reading counts as a hit; every try's outcome
// is checked all the same.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/LastRecording.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/model/EngineHelpers.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Look;

const std::string kMadeAgain = "engine: helper ended during a conversion; the call is made again on a new helper";

// The longest held-out recording under `most` seconds that the reference decoder found words in (a clip of a
// second or so may give none); empty with `why` when there is none.
std::vector<float> shortDictation(double most, std::string& why) {
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) return {};
  std::vector<float> best;
  for (const auto& item : model->heldOut()) {
    if (item.referenceHypothesis.find_first_not_of(' ') == std::string::npos) continue;
    std::vector<float> samples = model->audio(item);
    if (static_cast<double>(samples.size()) >= most * LastRecording::kSampleRate) continue;
    if (samples.size() > best.size()) best = std::move(samples);
  }
  if (best.empty()) why = "no held-out recording under " + std::to_string(most) + " s with words";
  return best;
}

// What the log says of the last dictation's conversion, from its "recording STOPPED" on.
struct Conversion {
  int helperEnds = 0;  // calls cut short by the helper's end (the language question's too)
  int madeAgain = 0;   // calls made again on a new helper
  int starts = 0;      // helpers started
  bool text = false;
  bool failed = false;
  bool empty = false;  // "nichts erkannt"
  [[nodiscard]] bool over() const { return text || failed || empty; }
};

Conversion conversionIn(const testsupport::AppHome& home) {
  Conversion c;
  for (const std::string& line : home.log()) {
    if (line.starts_with("recording STOPPED")) c = {};
    c.helperEnds += line == "engine: helper process ended unexpectedly" ? 1 : 0;
    c.madeAgain += line == kMadeAgain ? 1 : 0;
    c.starts += line.starts_with("engine: helper process started") ? 1 : 0;
    c.text = c.text || line.starts_with("transcription DONE");
    c.failed = c.failed || line.starts_with("transcription FAILED");
    c.empty = c.empty || line.starts_with("transcription EMPTY");
  }
  return c;
}

// The delay after the conversion's first line at which a try kills, narrowed by each try's outcome.
class Moment {
 public:
  explicit Moment(double latest) : latest_(latest) {}
  [[nodiscard]] double next() const { return (earliest_ + latest_) / 2; }
  void wasEarly(double at) { earliest_ = at; }
  void wasLate(double at) { latest_ = at; }

 private:
  double earliest_ = 0;
  double latest_;
};

// The application dictating into the fixture's window on the test desktop, its engine helper at hand.
class HelperKills {
 public:
  HelperKills(const testsupport::TestDesktop& desktop, const fs::path& folder)
      : rig(desktop, folder), desktop_(desktop) {
    if (!rig.missing().empty()) return;
    std::string why;
    std::vector<float> clip = shortDictation(2.8, why);
    if (clip.empty()) {
      missing_ = why;
      return;
    }
    rig.recording = std::move(clip);
    // The history's buttons are reached through the accessibility bus.
    rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  }

  [[nodiscard]] std::string missing() const { return rig.missing().empty() ? missing_ : rig.missing(); }

  [[nodiscard]] std::string start() {
    fixture_ = testsupport::FixtureProcess::start(desktop_, {"Fixture", "quindle-fixture"});
    if (!fixture_) return "no fixture application";
    return rig.start([this] { return static_cast<bool>(fixture_->activate()); });
  }

  // One dictation with the hold key; once the line that says its conversion began is there, `at` seconds
  // after the helper's line for the language question the engine helper is killed, and with `again` the new
  // one the cut call is made again on, as soon as it is there.
  // Returns once the conversion has ended (or after a generous deadline), with the helpers killed.
  std::vector<int> dictateAndKill(double at, bool again) {
    const testsupport::AppHome& home = rig.home;
    const std::size_t starts = home.countPrefix("recording STARTED");
    const std::size_t stops = home.countPrefix("recording STOPPED");
    const std::size_t answers = home.countPrefix("engine: helper lang of ");
    std::vector<int> killed;
    EXPECT_TRUE(testsupport::xdotool(desktop_, {"keydown", testsupport::kRightCtrl}));
    if (!home.waitForPrefix("recording STARTED", starts + 1)) {
      ADD_FAILURE() << "no recording\n" << home.tail(40);
      (void)testsupport::xdotool(desktop_, {"keyup", testsupport::kRightCtrl});
      return killed;
    }
    EXPECT_TRUE(rig.play());
    EXPECT_TRUE(testsupport::xdotool(desktop_, {"keyup", testsupport::kRightCtrl}));
    if (!home.waitForPrefix("recording STOPPED", stops + 1)) {
      ADD_FAILURE() << "the recording did not stop\n" << home.tail(40);
      return killed;
    }
    // The helper's line for the language question it answered: the reading is asked for next.
    if (!home.waitForPrefix("engine: helper lang of ", answers + 1, 60s)) {
      ADD_FAILURE() << "the conversion asked no language question\n" << home.tail(40);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    killed = testsupport::killEngineHelpers(rig.app->pid());
    if (again) {
      // The call is made again on a new helper: killed as soon as it is a child of the application.
      const auto newHelper = [&]() -> std::optional<int> {
        for (const int helper : testsupport::engineHelpersOf(rig.app->pid())) {
          if (std::find(killed.begin(), killed.end(), helper) == killed.end()) return helper;
        }
        return std::nullopt;
      };
      for (const auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
        const Conversion c = conversionIn(home);
        if (c.over() || c.madeAgain == 0) {
          if (c.over()) break;
          continue;
        }
        if (const auto helper = newHelper()) {
          ::kill(*helper, SIGKILL);
          killed.push_back(*helper);
          break;
        }
      }
    }
    (void)testsupport::waitForEffect(
        "the conversion's end in the log",
        [&] {
          const Conversion c = conversionIn(home);
          return Look{c.over(), std::to_string(c.helperEnds) + " helper ends, " + std::to_string(c.madeAgain) +
                                    " calls made again, no text, failure or silence yet"};
        },
        300s);
    return killed;
  }

  // The history once its newest entry is `count` long and says more than the waiting delivery note.
  [[nodiscard]] std::vector<History::Entry> entriesOnceSettled(std::size_t count) const {
    std::vector<History::Entry> entries;
    (void)testsupport::waitForEffect("the dictation's entry", [&] {
      entries = rig.history();
      return Look{entries.size() == count, std::to_string(entries.size()) + " entries"};
    });
    return rig.settledHistory();
  }

  [[nodiscard]] fs::path keptFolder() const { return rig.home.folder() / "data" / "Tarnwick" / "Aufnahmen"; }

  testsupport::DictatingApp rig;

 private:
  testsupport::TestDesktop desktop_;
  std::unique_ptr<testsupport::FixtureProcess> fixture_;
  std::string missing_;
};

// Seconds of audio in a kept recording; -1 when it cannot be read.
double secondsIn(const fs::path& file) {
  const auto samples = LastRecording::load(file);
  return samples ? static_cast<double>(samples->size()) / LastRecording::kSampleRate : -1;
}

#define QUINDLE_HELPER_KILLS_OR_SKIP(kills, label) \
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);           \
  testing::TempFolder folder{label};               \
  HelperKills kills(desktop, folder.path());       \
  if (!kills.missing().empty()) QUINDLE_FIXTURE_MISSING() << kills.missing()

constexpr int kTries = 6;

// Where a try's kill fell, for the next try's moment and the messages.
std::string judge(const Conversion& c, double at, Moment& moment) {
  if (c.madeAgain > 0) return "cut the conversion's reading";
  if (c.helperEnds > 0) {
    moment.wasEarly(at);
    return "cut the language question only";
  }
  // No call was cut: a kill between two calls leaves the next one to a new helper from its start; one after
  // the last call leaves the text as it was.
  if (c.starts > 0) {
    moment.wasEarly(at);
    return "came between two calls";
  }
  moment.wasLate(at);
  return "came after the text";
}

TEST(EngineHelperKilled, ACallCutShortIsMadeAgainOnANewHelperAndTheDictationEndsWithItsText) {
  QUINDLE_HELPER_KILLS_OR_SKIP(kills, "helper_killed_once");
  const testsupport::AppHome& home = kills.rig.home;
  ASSERT_EQ(kills.start(), "");
  Moment moment(0.4);
  std::string missed;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    const std::size_t before = kills.rig.history().size();
    const double at = moment.next();
    const std::vector<int> killed = kills.dictateAndKill(at, false);
    const Conversion c = conversionIn(home);

    // Whatever the moment: the dictation ends with its text, never called silence.
    ASSERT_FALSE(killed.empty()) << "no engine helper was running\n" << home.tail(40);
    EXPECT_FALSE(c.empty) << "a cut conversion called \"nichts erkannt\"\n" << home.tail(40);
    EXPECT_FALSE(c.failed) << "one end of the helper is made up for on a new one\n" << home.tail(40);
    const auto entries = kills.entriesOnceSettled(before + 1);
    ASSERT_EQ(entries.size(), before + 1) << home.tail(40);
    EXPECT_NE(entries[0].status.value_or(""), "nichts erkannt") << home.tail(40);
    EXPECT_EQ(entries[0].kind, History::Kind::dictation) << entries[0].status.value_or("");
    EXPECT_FALSE(entries[0].text.empty()) << home.tail(40);
    if (::testing::Test::HasFailure()) return;

    const std::string where = judge(c, at, moment);
    std::cout << "try " << attempt << ": killed " << at << " s after the language question, " << where << "\n";
    if (c.madeAgain == 0) {
      missed += "\n  try " + std::to_string(attempt) + " at " + std::to_string(at) + " s: " + where;
      continue;
    }
    EXPECT_EQ(c.madeAgain, 1) << home.tail(40);
    // On a helper of its own: the killed one is gone.
    const std::vector<int> now = testsupport::engineHelpersOf(kills.rig.app->pid());
    for (const int helper : killed) EXPECT_EQ(std::count(now.begin(), now.end(), helper), 0) << helper;
    // The text the recording gives when nothing is cut.
    std::string why;
    const std::string uncut = kills.rig.transcribedInProcess(entries[0], why);
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_EQ(entries[0].text, uncut);
    return;
  }
  GTEST_SKIP() << "no try cut the conversion's reading; each came out right:" << missed;
}

TEST(EngineHelperKilled, AHelperKilledAgainUnderTheSecondCallFailsTheConversionAndKeepsTheRecording) {
  QUINDLE_HELPER_KILLS_OR_SKIP(kills, "helper_killed_twice");
  const testsupport::AppHome& home = kills.rig.home;
  ASSERT_EQ(kills.start(), "");
  const int pid = kills.rig.app->pid();
  Moment moment(0.4);
  std::string missed;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    const std::size_t before = kills.rig.history().size();
    const double at = moment.next();
    const std::vector<int> killed = kills.dictateAndKill(at, true);
    const Conversion c = conversionIn(home);
    ASSERT_FALSE(killed.empty()) << "no engine helper was running\n" << home.tail(40);
    EXPECT_FALSE(c.empty) << "a cut conversion called \"nichts erkannt\"\n" << home.tail(40);
    const auto entries = kills.entriesOnceSettled(before + 1);
    ASSERT_EQ(entries.size(), before + 1) << home.tail(40);
    const History::Entry& entry = entries[0];
    EXPECT_NE(entry.status.value_or(""), "nichts erkannt") << home.tail(40);
    ASSERT_TRUE(entry.audio.has_value()) << "the recording is kept";
    if (::testing::Test::HasFailure()) return;

    const std::string where = judge(c, at, moment);
    std::cout << "try " << attempt << ": killed " << at << " s after the language question, " << where << "; "
              << killed.size() << " helpers killed\n";
    if (c.madeAgain == 0 || killed.size() < 2 || !c.failed) {
      // One end or none cut the reading: made up for, so the dictation has its text.
      EXPECT_FALSE(entry.text.empty()) << home.tail(40);
      missed += "\n  try " + std::to_string(attempt) + " at " + std::to_string(at) + " s: " + where + ", " +
                std::to_string(killed.size()) + " helpers killed, " + (c.failed ? "failed" : "converted");
      continue;
    }

    // Cut twice: a failure, said as one, with the whole recording kept for another try.
    EXPECT_EQ(c.madeAgain, 1) << "made again once only\n" << home.tail(40);
    EXPECT_EQ(entry.kind, History::Kind::discarded);
    EXPECT_TRUE(entry.text.empty());
    EXPECT_EQ(entry.status.value_or(""), "Umwandlung fehlgeschlagen");
    EXPECT_EQ(home.countPrefix("engine: Whisper error: Die Umwandlung wurde unterbrochen (Hilfsprozess beendet)."), 1u)
        << home.tail(40);
    const double played = static_cast<double>(kills.rig.recording.size()) / LastRecording::kSampleRate;
    EXPECT_GE(secondsIn(kills.keptFolder() / *entry.audio) + 0.5, played) << *entry.audio;

    // The entry offers "Erneut umwandeln", and the kept recording converts on the helper that is there now.
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, "Verlauf"));
    const std::string converting = "history: converting kept recording " + *entry.audio;
    ASSERT_TRUE(testsupport::actUntil(
        "the kept recording's conversion, asked for with «Erneut umwandeln»",
        [&] { return static_cast<bool>(testsupport::doAccessibleAction(desktop, pid, "Erneut umwandeln")); },
        [&] {
          const bool asked = home.count(converting) > 0;
          return Look{asked, asked ? "" : "no \"" + converting + "\" in the log"};
        }));
    std::vector<History::Entry> converted;
    EXPECT_TRUE(testsupport::waitForEffect(
        "the entry filled with its text",
        [&] {
          converted = kills.rig.history();
          const bool filled = !converted.empty() && converted[0].id == entry.id && !converted[0].text.empty();
          return Look{filled, converted.empty() ? "no entry" : "\"" + converted[0].status.value_or("") + "\""};
        },
        180s))
        << home.tail(40);
    ASSERT_FALSE(converted.empty());
    EXPECT_EQ(converted[0].status.value_or(""), "nachträglich umgewandelt");
    return;
  }
  GTEST_SKIP() << "no try cut the conversion's reading twice; each came out right:" << missed;
}

}  // namespace
}  // namespace quindle::app
