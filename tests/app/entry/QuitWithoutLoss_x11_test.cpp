// A clean quit of the real application while work is under way, on the test desktop: a SIGTERM during a
// conversion waits for its text, which the history holds after the restart; a SIGTERM or the window's quit
// during the first model download ends the process within seconds, and a new start shows its window.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Constants.h"
#include "engine/Core/Hub/CheckpointDownload.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ProcessGroups.h"
#include "tests/support/TempFolder.h"
#include "tests/support/hub/LoopbackHub.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends `sig` to every process the application started (its engine helper).
void signalHelpers(const std::vector<int>& helpers, int sig) {
  for (const int helper : helpers) ::kill(helper, sig);
}

// Sets the ended run's log aside, so that the next start's waits count its own lines only.
void setLogAside(const testsupport::AppHome& home, int run) {
  std::error_code ignored;
  fs::rename(home.logFile(), fs::path(home.logFile()) += "." + std::to_string(run), ignored);
}

TEST(QuitWithoutLoss, ASigtermDuringAConversionWaitsForItsTextWhichTheHistoryHoldsAfterTheRestart) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"quit_converting"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  auto fixture = testsupport::FixtureProcess::start(desktop, {"Fixture", "quindle-fixture"});
  ASSERT_TRUE(fixture);
  const auto refocus = [&] { return static_cast<bool>(fixture->activate()); };
  ASSERT_EQ(rig.start(refocus), "");

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED")) << home.tail(40);
  ASSERT_TRUE(rig.play());
  // The helper held, the conversion is still under way when the quit comes.
  const std::vector<int> helpers = testing::liveChildrenOf(rig.app->pid());
  ASSERT_FALSE(helpers.empty()) << "no engine helper";
  signalHelpers(helpers, SIGSTOP);
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STOPPED")) << home.tail(40);
  ASSERT_TRUE(rig.app->signal(SIGTERM));
  // The helper goes on once the quit says it waits, or after ten seconds when it says nothing.
  const bool said = home.waitForPrefix("quit: a conversion is under way", 1, 10s);
  signalHelpers(helpers, SIGCONT);
  ASSERT_TRUE(testsupport::waitForExit(*rig.app, 120s)) << "the quit did not end\n" << home.tail(40);
  EXPECT_TRUE(said) << home.tail(40);
  EXPECT_EQ(home.countPrefix("quit: the conversion finished after"), 1u) << home.tail(40);
  EXPECT_EQ(home.countPrefix("transcription DONE"), 1u) << home.tail(40);

  setLogAside(home, 1);
  ASSERT_EQ(rig.start(refocus), "");
  EXPECT_EQ(home.countPrefix("history: 1 recordings without an entry"), 0u) << home.tail(40);
  const auto entries = rig.history();
  ASSERT_EQ(entries.size(), 1u) << home.tail(40);
  EXPECT_EQ(entries[0].kind, History::Kind::dictation);
  EXPECT_FALSE(entries[0].text.empty());
  EXPECT_TRUE(entries[0].audio.has_value());
}

// The application in a home without its model, downloading it from a loopback hub that serves the
// checkpoint's weights slowly: a download that would last about a minute.
class FirstDownload {
 public:
  FirstDownload(const testsupport::TestDesktop& desktop, const fs::path& folder) : home(folder), desktop_(desktop) {
    const auto repo = engine::CheckpointDownload::checkpointRepo(std::string(core::Constants::modelName));
    if (!repo) return;
    std::vector<testing::LoopbackHub::File> files;
    for (const std::string& name : engine::CheckpointDownload::checkpointFiles()) {
      const bool weights = name.ends_with(".safetensors");
      files.push_back({.path = name, .content = testing::LoopbackHub::generated(weights ? 8u << 20 : 4096, 7)});
    }
    hub.addRepo(*repo, "main", std::move(files));
    hub.addFault({.kind = testing::LoopbackHub::Fault::Kind::slowBody,
                  .match = ".safetensors",
                  .times = 100,
                  .delay = 100ms,
                  .bytes = 16 * 1024});
    home.writeDefaults("{}");
  }

  // Starts the application and waits until its main window is shown and the weights are coming.
  [[nodiscard]] std::string start() {
    auto extra = testsupport::onDesktop(desktop_);
    extra["REGISTRY_URL"] = hub.baseURL();
    app.emplace(home.start({}, extra));
    ++starts_;
    if (!home.waitFor("main window shown", starts_)) return "no main window\n" + home.tail();
    const bool coming = testsupport::waitForEffect("the weights' download", [&] {
      for (const auto& request : hub.resolveRequests()) {
        if (request.path.ends_with(".safetensors")) return testsupport::Look{true, {}};
      }
      return testsupport::Look{false, std::to_string(hub.resolveRequests().size()) + " files asked for"};
    });
    if (!coming) return "the weights were never asked for\n" + home.tail();
    return {};
  }

  testsupport::AppHome home;
  testing::LoopbackHub hub;
  std::optional<platform::process::ChildProcess> app;

 private:
  testsupport::TestDesktop desktop_;
  std::size_t starts_ = 0;
};

// Seconds the process may take from the quit to its end: the log written, the windows closed, the
// download's thread and the helper gone, on a machine busy with other tests.
constexpr auto kQuitEnds = 10s;

TEST(QuitWithoutLoss, ASigtermOrTheWindowsQuitDuringTheFirstDownloadEndsTheProcessAndANewStartShowsItsWindow) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"quit_downloading"};
  FirstDownload rig(desktop, folder.path());
  const testsupport::AppHome& home = rig.home;

  ASSERT_EQ(rig.start(), "");
  ASSERT_TRUE(rig.app->signal(SIGTERM));
  ASSERT_TRUE(home.waitFor("terminate — stopping recorder")) << home.tail(40);
  EXPECT_TRUE(testsupport::waitForExit(*rig.app, kQuitEnds)) << "still running after the SIGTERM\n" << home.tail(40);
  EXPECT_EQ(home.count("quit: the model download stops; the next start resumes it"), 1u) << home.tail(40);

  // A new start is the one instance: its window shows. Its quit is the main window's own (Ctrl+Q).
  rig.app.reset();
  ASSERT_EQ(rig.start(), "");
  EXPECT_EQ(home.countPrefix("second instance blocked"), 0u) << home.tail(40);
  const int pid = rig.app->pid();
  const auto quit = testsupport::actUntil(
      "the main window's quit",
      [&] {
        const auto windows = testsupport::mainWindows(desktop, pid);
        // Typed into the window in front, not sent to the window: the keys go up even when the window is gone
        // before they do.
        return !windows.empty() && testsupport::activateWindow(desktop, windows.front()) &&
               testsupport::xdotool(desktop, {"key", "ctrl+q"});
      },
      [&] {
        const bool quitting = home.count("terminate — stopping recorder") == 2;
        return testsupport::Look{quitting, quitting ? "" : "no quit in the log"};
      });
  ASSERT_TRUE(quit) << home.tail(40);
  EXPECT_TRUE(testsupport::waitForExit(*rig.app, kQuitEnds)) << "still running after the quit\n" << home.tail(40);

  // The third start shows its window too, and the download goes on where it stood.
  rig.app.reset();
  rig.hub.clearRequests();
  ASSERT_EQ(rig.start(), "");
  EXPECT_EQ(home.countPrefix("second instance blocked"), 0u) << home.tail(40);
  bool resumed = false;
  for (const auto& request : rig.hub.resolveRequests()) {
    if (request.path.ends_with(".safetensors") && request.header("Range")) resumed = true;
  }
  EXPECT_TRUE(resumed) << "the weights were asked for from their start again";
  ASSERT_TRUE(rig.app->signal(SIGTERM));
  EXPECT_TRUE(testsupport::waitForExit(*rig.app, kQuitEnds)) << home.tail(40);
}

}  // namespace
}  // namespace quindle::app
