// A new user's first start with the model hub out of reach, in the real application on the test desktop: the
// loopback hub serves the trained test checkpoint as the repository the application downloads, but its port
// is closed at first. The window says why the download failed and offers "Erneut versuchen"; a dictation made
// meanwhile is kept in the history with its recording, and the window says why no text came. Once the hub
// answers, the retry downloads and prepares the model, and the kept dictation converts from the history.
// Elements are found by their names on the accessibility bus and clicked where it says they lie.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Constants.h"
#include "engine/Core/Hub/CheckpointDownload.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/hub/LoopbackHub.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::AccessibleElement;
using testsupport::TestDesktop;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What follows `prefix` in the log's last line that begins with it.
std::string lastAfter(const testsupport::AppHome& home, const std::string& prefix) {
  std::string found;
  for (const std::string& line : home.log()) {
    if (line.starts_with(prefix)) found = line.substr(prefix.size());
  }
  return found;
}

// Waits for an element named `name` that lies on the screen, asking the bus every 100 ms.
std::optional<AccessibleElement> waitForElement(const TestDesktop& desktop, int pid, const std::string& name,
                                                const std::string& role = {}) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    auto found = testsupport::elementNamed(desktop, pid, name, role);
    if (found && found->width > 0 && found->height > 0) return found;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// A click in the middle of the element named `name`, once it is on the screen.
bool clickOn(const TestDesktop& desktop, int pid, const std::string& name, const std::string& role = {}) {
  const auto element = waitForElement(desktop, pid, name, role);
  return element && testsupport::xdotool(desktop, {"mousemove", std::to_string(element->x + element->width / 2),
                                                   std::to_string(element->y + element->height / 2), "click", "1"});
}

// The application's history once `done` holds for it, or as it is after `timeout`.
template <class Done>
std::vector<History::Entry> historyWhen(const testsupport::DictatingApp& rig, Done done,
                                        std::chrono::milliseconds timeout = 30s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  auto entries = rig.history();
  while (!done(entries) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    entries = rig.history();
  }
  return entries;
}

TEST(FirstStartOffline, TheWindowSaysWhyKeepsADictationAndARetryDownloadsTheModel) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  testing::TempFolder folder{"first_start_offline"};
  testsupport::DictatingApp rig(desktop, folder.path(), testsupport::DictatingApp::Model::absent);
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;

  // The checkpoint's files under the repository and revision the application asks for.
  const auto repo = engine::CheckpointDownload::checkpointRepo(std::string(core::Constants::modelName));
  ASSERT_TRUE(repo.has_value());
  std::vector<quindle::testing::LoopbackHub::File> files;
  for (const std::string& name : engine::CheckpointDownload::checkpointFiles()) {
    files.push_back({.path = name, .content = readAll(model->root() / name)});
  }
  quindle::testing::LoopbackHub hub;
  hub.addRepo(*repo, "main", std::move(files));
  hub.goOffline();

  rig.environment["REGISTRY_URL"] = hub.baseURL();
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  rig.launch();
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  const int pid = rig.app->pid();

  // The download fails at once; the window gives the advice, the download's own reason, and the retry.
  ASSERT_TRUE(home.waitForPrefix("model download FAILED: ")) << home.tail();
  const std::string reason = lastAfter(home, "model download FAILED: ");
  EXPECT_FALSE(reason.empty());
  const std::string advice =
      "Das Sprachmodell konnte nicht geladen werden. Bitte prüfe deine Internetverbindung und versuche es erneut.";
  EXPECT_TRUE(waitForElement(desktop, pid, advice + "\n\n" + reason)) << "the failure panel with its reason";
  EXPECT_TRUE(waitForElement(desktop, pid, "Erneut versuchen"));
  EXPECT_TRUE(hub.requests().empty()) << "nothing reached the hub while it was offline";

  // A dictation meanwhile, with the window in front: recorded, not converted, kept with its recording.
  ASSERT_TRUE(home.waitFor("hold key + Esc listener ready (fn)")) << home.tail();
  const auto windows = testsupport::mainWindows(desktop, pid);
  ASSERT_EQ(windows.size(), 1u) << home.tail();
  ASSERT_TRUE(testsupport::becomesActive(desktop, windows.front()));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED")) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("transcription FAILED: ")) << home.tail(40);
  const std::string error = lastAfter(home, "transcription FAILED: ");
  // The entry is written just after the log line.
  const auto kept = historyWhen(rig, [](const auto& entries) { return !entries.empty(); });
  ASSERT_EQ(kept.size(), 1u) << home.tail(40);
  EXPECT_EQ(kept.front().status.value_or(""), "Umwandlung fehlgeschlagen");
  EXPECT_TRUE(kept.front().text.empty());
  ASSERT_TRUE(kept.front().audio.has_value());
  EXPECT_TRUE(fs::is_regular_file(home.folder() / "data" / "Tarnwick" / "Aufnahmen" / *kept.front().audio));
  EXPECT_TRUE(waitForElement(desktop, pid, "Umwandlung fehlgeschlagen: " + error)) << "the window says why";

  // The hub answers again: the retry downloads the checkpoint and prepares the model.
  hub.goOnline();
  ASSERT_TRUE(clickOn(desktop, pid, "Erneut versuchen"));
  ASSERT_TRUE(home.waitFor("model download complete → ready", 1, 180s)) << home.tail(40);
  EXPECT_FALSE(hub.resolveRequests().empty());
  EXPECT_EQ(rig.history().size(), 1u) << "the kept dictation waits for its conversion";

  // The user converts the kept dictation from the history: its conversion failed, so the entry offers it
  // again.
  ASSERT_TRUE(clickOn(desktop, pid, "Verlauf"));
  ASSERT_TRUE(clickOn(desktop, pid, "Erneut umwandeln")) << home.tail(40);
  ASSERT_TRUE(home.waitFor("history: converting kept recording " + *kept.front().audio)) << home.tail(40);
  const auto converted = historyWhen(
      rig, [&](const auto& entries) { return !entries.empty() && entries.front().status != kept.front().status; },
      180s);
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_EQ(converted.front().id, kept.front().id) << "the same entry, filled";
  EXPECT_EQ(converted.front().status.value_or(""), "nachträglich umgewandelt") << home.tail(40);
  EXPECT_FALSE(converted.front().text.empty());
}

}  // namespace
}  // namespace quindle::app
