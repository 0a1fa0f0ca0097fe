// A dictation pasted end to end: the real application and its engine helper on the test desktop, the
// trained test checkpoint as the installed model, a held-out recording played into the application's input
// while Right Ctrl is held, and the text arriving in the fixture application's focused line edit.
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

TEST(PasteEndToEnd, AHeldOutRecordingDictatedWithRightCtrlLandsInTheFocusedLineEdit) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  try {
    (void)platform::media::SoundServer::connect();
  } catch (const std::exception& error) {
    QUINDLE_FIXTURE_MISSING() << "no sound server: " << error.what();
  }

  testing::TempFolder folder{"paste_e2e"};
  AppHome home{folder.path()};
  {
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
  // The main window took the focus at launch; the user goes back to the line edit they write in.
  ASSERT_TRUE(fixture->activate()) << home.tail();

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(source.play(wav));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted at cursor (waited ", 1, std::chrono::seconds(300)))
      << home.tail(40);
  // A hold has no countdown: the paste follows the text at once.
  EXPECT_EQ(home.count(R"(result auto-pasted at cursor (waited 0.0s for countdown, focus: textField("AXTextField")))"),
            1u)
      << home.tail(40);
  const auto entries = historyOf(home);
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(fixture->waitForText("line", text)) << fixture->text("line").value_or("(nothing)") << " ≠ " << text;
  EXPECT_EQ(entries.front().status.value_or(""), "eingefügt");
  EXPECT_TRUE(app.isRunning());
  std::cout << "pasted: " << text << "\n";
}

}  // namespace
}  // namespace quindle::app
