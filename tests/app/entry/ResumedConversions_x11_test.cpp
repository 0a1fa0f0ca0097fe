// A conversion cut by the application's end, on the test desktop with the real application: killed
// (SIGKILL) during a conversion, or quit while the conversion outlasts the quit's wait, the recording is
// converted by itself at the next start, and its entry says so.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/entry/quit/QuitWithoutLoss.h"
#include "app/entry/quit/ResumedConversions.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ProcessGroups.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The application dictating into the fixture's window, ended during a conversion and started again.
class CutConversion {
 public:
  CutConversion(const testsupport::TestDesktop& desktop, const fs::path& folder)
      : rig(desktop, folder), desktop_(desktop) {}

  [[nodiscard]] std::string start() {
    if (!fixture_) fixture_ = testsupport::FixtureProcess::start(desktop_, {"Fixture", "quindle-fixture"});
    if (!fixture_) return "no fixture application";
    return rig.start([this] { return static_cast<bool>(fixture_->activate()); });
  }

  // A dictation whose conversion is held: the engine helper stopped before the key is let go.
  [[nodiscard]] std::string dictateAndHold() {
    if (!testsupport::xdotool(desktop_, {"keydown", testsupport::kRightCtrl})) return "no key down";
    if (!rig.home.waitForPrefix("recording STARTED")) return "no recording\n" + rig.home.tail(40);
    if (!rig.play()) return "nothing played";
    helpers_ = testing::liveChildrenOf(rig.app->pid());
    if (helpers_.empty()) return "no engine helper";
    for (const int helper : helpers_) ::kill(helper, SIGSTOP);
    if (!testsupport::xdotool(desktop_, {"keyup", testsupport::kRightCtrl})) return "no key up";
    if (!rig.home.waitForPrefix("recording STOPPED")) return "the recording did not stop\n" + rig.home.tail(40);
    return {};
  }

  void signal(int sig) { (void)rig.app->signal(sig); }
  // The stopped helpers go on: a signal sent to them meanwhile takes effect.
  void continueHelpers() {
    for (const int helper : helpers_) ::kill(helper, SIGCONT);
  }

  // Waits for the application's end, kills what is left of its helpers and sets the run's log aside; false
  // when it did not end.
  [[nodiscard]] bool ended(std::chrono::milliseconds within) {
    const bool ended = testsupport::waitForExit(*rig.app, within).has_value();
    for (const int helper : helpers_) ::kill(helper, SIGKILL);
    helpers_.clear();
    if (!ended) return false;
    std::error_code ignored;
    fs::rename(rig.home.logFile(), fs::path(rig.home.logFile()) += "." + std::to_string(++runs_), ignored);
    rig.app.reset();
    return true;
  }

  // The history once its newest entry has text, or as it stands after three minutes.
  [[nodiscard]] std::vector<History::Entry> converted() const {
    const auto until = Clock::now() + 180s;
    auto entries = rig.history();
    while ((entries.empty() || entries.front().text.empty() ||
            entries.front().status != ResumedConversions::kConvertedStatus) &&
           Clock::now() < until) {
      std::this_thread::sleep_for(100ms);
      entries = rig.history();
    }
    return entries;
  }

  testsupport::DictatingApp rig;

 private:
  testsupport::TestDesktop desktop_;
  std::unique_ptr<testsupport::FixtureProcess> fixture_;
  std::vector<int> helpers_;
  int runs_ = 0;
};

#define QUINDLE_CUT_CONVERSION_OR_SKIP(cut, label) \
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);           \
  testing::TempFolder folder{label};               \
  CutConversion cut(desktop, folder.path());       \
  if (!cut.rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << cut.rig.missing()

// What the restart must show of the cut dictation: one entry, converted by itself, its status saying so.
void expectConvertedAfterRestart(const CutConversion& cut) {
  const testsupport::AppHome& home = cut.rig.home;
  EXPECT_EQ(home.countPrefix("history: 1 recordings whose conversion was cut"), 1u) << home.tail(40);
  const auto entries = cut.converted();
  ASSERT_EQ(entries.size(), 1u) << home.tail(40);
  EXPECT_EQ(entries[0].kind, History::Kind::dictation) << home.tail(40);
  EXPECT_FALSE(entries[0].text.empty()) << home.tail(40);
  EXPECT_EQ(entries[0].status.value_or(""), ResumedConversions::kConvertedStatus) << home.tail(40);
  ASSERT_TRUE(entries[0].audio.has_value());
  // Converted once: a further start leaves it be.
  EXPECT_FALSE(fs::exists(home.folder() / "data" / "Tarnwick" / "Aufnahmen" / (*entries[0].audio + ".converting")));
}

TEST(ResumedConversions, AKillDuringAConversionIsConvertedByItselfAtTheNextStart) {
  QUINDLE_CUT_CONVERSION_OR_SKIP(cut, "resumed_after_kill");
  ASSERT_EQ(cut.start(), "");
  ASSERT_EQ(cut.dictateAndHold(), "");
  cut.signal(SIGKILL);
  ASSERT_TRUE(cut.ended(30s));

  ASSERT_EQ(cut.start(), "");
  expectConvertedAfterRestart(cut);
}

TEST(ResumedConversions, AQuitWhoseWaitTheConversionOutlastsLeavesItToTheNextStart) {
  QUINDLE_CUT_CONVERSION_OR_SKIP(cut, "resumed_after_quit");
  const testsupport::AppHome& home = cut.rig.home;
  ASSERT_EQ(cut.start(), "");
  ASSERT_EQ(cut.dictateAndHold(), "");
  // The helper stays stopped while the quit waits its bound; then it may take the quit's end.
  cut.signal(SIGTERM);
  const bool gaveUp = home.waitForPrefix("quit: the conversion did not finish within", 1, kConversionAtQuit + 30s);
  cut.continueHelpers();
  ASSERT_TRUE(cut.ended(30s)) << "the quit did not end\n" << home.tail(40);
  EXPECT_TRUE(gaveUp) << "the quit did not say it left the conversion";

  ASSERT_EQ(cut.start(), "");
  expectConvertedAfterRestart(cut);
}

}  // namespace
}  // namespace quindle::app
