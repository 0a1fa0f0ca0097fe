// A dictation end to end through the real application and its engine helper on the test desktop: the
// trained test checkpoint is the installed model, a held-out recording plays into a pipe source that is the
// application's input, and the keys come through XTest while the fixture application keeps the focus.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/History.h"
#include "core/Constants.h"
#include "core/ModelPaths.h"
#include "platform/media/capture/SoundServer.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/PipeSource.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using testsupport::AppHome;
using testsupport::TestDesktop;

std::vector<History::Entry> historyOf(const AppHome& home) {
  std::ifstream in(home.folder() / "data" / "Tarnwick" / "history.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str().empty() ? std::vector<History::Entry>{} : decodeHistory(text.str());
}

std::string clipboard(const TestDesktop& desktop) {
  return testsupport::runOn(desktop, {"xclip", "-o", "-selection", "clipboard"}).out;
}

TEST(DictationApp, HoldKeyHotKeyAndEscOnTheRealApplication) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  try {
    (void)platform::media::SoundServer::connect();
  } catch (const std::exception& error) {
    QUINDLE_FIXTURE_MISSING() << "no sound server: " << error.what();
  }

  testing::TempFolder folder{"dictation_app"};
  AppHome home{folder.path()};
  // The keys are what this test is about: with pasting off every text stays on the clipboard.
  fs::create_directories(folder / "config" / "Tarnwick");
  std::ofstream(folder / "config" / "Tarnwick" / "defaults.json") << R"({"autoPaste": false})";
  {
    // The model where the application looks for it in its data folder.
    testing::ScopedEnvironment data({{"XDG_DATA_HOME", (folder / "data").string()}});
    model->importInto(core::ModelPaths::modelFolder(std::string(core::Constants::modelName)));
  }
  auto longest = model->longestWithWords();
  ASSERT_TRUE(longest) << "no held-out recording with a reference text";
  const std::vector<float> wav = std::move(longest->second);

  testsupport::PipeSource source(folder.path());
  if (!source.loaded()) QUINDLE_FIXTURE_MISSING() << "the sound server refused a pipe source";

  auto fixture = testsupport::FixtureProcess::start(desktop, {"Fixture", "quindle-fixture"});
  auto extra = testsupport::onDesktop(desktop);
  extra["PULSE_SOURCE"] = source.name();
  auto app = home.start({}, extra);
  ASSERT_TRUE(home.waitFor("main window shown"));
  ASSERT_TRUE(home.waitFor("hold key + Esc listener ready (fn)"));
  const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (home.countPrefix("model: ready after") == 0 && std::chrono::steady_clock::now() < ready) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(home.countPrefix("model: ready after"), 1u) << home.tail();
  // The main window took the focus at launch; the user goes back to the application they write in.
  ASSERT_TRUE(fixture->activate()) << home.tail();
  const std::string front = testsupport::activeWindow(desktop);

  // Right Ctrl held while the recording plays.
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  EXPECT_TRUE(testsupport::waitForField(desktop, app.pid()))
      << "no recording field while recording\n"
      << testsupport::runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid())}).out;
  ASSERT_TRUE(source.play(wav));
  EXPECT_EQ(testsupport::activeWindow(desktop), front) << "the field took the focus";
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitFor("result via HUD, copy only", 1, std::chrono::seconds(300))) << home.tail(40);
  const auto entries = historyOf(home);
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(clipboard(desktop), text);
  EXPECT_EQ(entries.front().status.value_or(""), "kopiert, nicht eingefügt");
  EXPECT_EQ(testsupport::activeWindow(desktop), front);

  // Ctrl+Alt+. starts, the recording plays, Ctrl+Alt+. stops: the countdown is announced.
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 2)) << home.tail(40);
  ASSERT_TRUE(source.play(wav));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  EXPECT_TRUE(home.waitFor("hotkey pressed", 2, std::chrono::seconds(10)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (home.countPrefix("countdown ") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(home.countPrefix("countdown "), 1u);
  ASSERT_TRUE(home.waitFor("result via HUD, copy only", 2, std::chrono::seconds(300)));

  // Esc while recording: cancelled, and the recording stays in the history.
  const std::size_t before = historyOf(home).size();
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 3)) << home.tail(40);
  ASSERT_TRUE(source.play(wav));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "Escape"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (historyOf(home).size() == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto after = historyOf(home);
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.front().status.value_or(""), "verworfen");
  EXPECT_TRUE(after.front().audio.has_value());
  EXPECT_TRUE(testsupport::waitForField(desktop, app.pid())) << "no field after Esc";
  // Esc was taken by the application: it never reached the fixture application.
  EXPECT_EQ(testsupport::activeWindow(desktop), front);
  EXPECT_TRUE(app.isRunning());
  std::cout << "dictated: " << text << "\n";
}

}  // namespace
}  // namespace quindle::app
