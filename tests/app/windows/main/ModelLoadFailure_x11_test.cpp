// A model whose files are there but do not load, in the real application on the test desktop: the window says
// in the interface's language what is wrong and what helps, never a path or a parser's words (those are in
// the log, and behind "Technische Details"); the hold key records nothing while no model works and says so
// before the user speaks; "Modell neu laden" fetches the model again from the hub and it loads; a folder put
// back is loaded by "Erneut versuchen". Elements are found by their names on the accessibility bus, in German
// and in English; the pictures are kept in build/<folder>/pictures.
#include <gtest/gtest.h>
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Constants.h"
#include "core/ModelPaths.h"
#include "engine/Core/Hub/CheckpointDownload.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/WindowGrab.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/hub/LoopbackHub.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Look;
using testsupport::TestDesktop;

constexpr const char* kCannotLoad =
    "Das Sprachmodell lässt sich nicht laden: Seine Dateien sind beschädigt oder unvollständig. «Modell neu laden» "
    "holt es noch einmal vom Hub; die alten Dateien bleiben, bis die neuen ganz da sind. Hast du das Modell selbst "
    "importiert, importiere es noch einmal.";

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string lastAfter(const testsupport::AppHome& home, const std::string& prefix) {
  std::string found;
  for (const std::string& line : home.log()) {
    if (line.starts_with(prefix)) found = line.substr(prefix.size());
  }
  return found;
}

testsupport::Awaited shows(const TestDesktop& desktop, int pid, const std::string& name) {
  return testsupport::waitForEffect("«" + name + "» on the screen", [&] {
    const auto found = testsupport::elementNamed(desktop, pid, name, {});
    return Look{found && found->width > 0 && found->height > 0, found ? "there, but not on the screen" : "not there"};
  });
}

// The texts the application shows that carry a path, a file's name or a parser's words.
std::vector<std::string> technicalTexts(const TestDesktop& desktop, int pid, const fs::path& modelFolder) {
  std::vector<std::string> found;
  for (const std::string& text : testsupport::shownTexts(desktop, pid)) {
    const std::string l = lower(text);
    if (text.find(modelFolder.string()) != std::string::npos || l.find("coremldata") != std::string::npos ||
        l.find("json") != std::string::npos || l.find("parse_error") != std::string::npos ||
        l.find("model description") != std::string::npos)
      found.push_back(text);
  }
  return found;
}

std::string windowOf(const TestDesktop& desktop, int pid) {
  std::vector<std::string> windows;
  (void)testsupport::waitForEffect("one main window", [&] {
    windows = testsupport::mainWindows(desktop, pid);
    return Look{windows.size() == 1, std::to_string(windows.size()) + " windows"};
  });
  return windows.empty() ? std::string() : windows.front();
}

// The window's picture once it is drawn in the light or the dark scheme, as its bottom middle shows: a busy
// machine maps a window before it paints it, and repaints it in parts after a change of scheme.
testsupport::Awaited pictureOnceDrawn(const TestDesktop& desktop, const std::string& window, bool dark,
                                      QImage& picture) {
  return testsupport::waitForEffect(dark ? "the window drawn dark" : "the window drawn light", [&] {
    picture = testsupport::grabWindow(desktop, window);
    const QColor middle =
        picture.isNull() ? QColor() : QColor(picture.pixel(picture.width() / 2, picture.height() - 2));
    const bool drawn = middle.isValid() && (dark ? middle.lightnessF() < 0.3 : middle.lightnessF() > 0.8);
    return Look{drawn, "its bottom middle " + middle.name().toStdString()};
  });
}

class ModelLoadFailure : public ::testing::TestWithParam<std::string> {};

TEST_P(ModelLoadFailure, ABrokenModelIsSaidInTheUsersWordsRefusesARecordingAndIsMendedFromTheHub) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const testsupport::TestLanguage language = testsupport::testLanguage(GetParam());
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  testing::TempFolder folder{"model_broken_" + language.code};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  rig.writeDefaults(language.defaults("{}"));

  const fs::path modelFolder = [&] {
    testing::ScopedEnvironment data({{"XDG_DATA_HOME", (folder.path() / "data").string()}});
    return core::ModelPaths::modelFolder(std::string(core::Constants::modelName));
  }();
  const fs::path description = modelFolder / "AudioEncoder.mlmodelc" / "coremldata.bin";
  ASSERT_TRUE(fs::is_regular_file(description));
  const std::string garbage = "{\"architecture\": broken";
  std::ofstream(description, std::ios::trunc) << garbage;

  // The hub the mending fetches from: the checkpoint's files under the repository the application asks for.
  const auto repo = engine::CheckpointDownload::checkpointRepo(std::string(core::Constants::modelName));
  ASSERT_TRUE(repo.has_value());
  std::vector<quindle::testing::LoopbackHub::File> files;
  for (const std::string& name : engine::CheckpointDownload::checkpointFiles()) {
    files.push_back({.path = name, .content = readAll(model->root() / name)});
  }
  quindle::testing::LoopbackHub hub;
  hub.addRepo(*repo, "main", std::move(files));
  auto portal = testsupport::PortalFake::start(desktop, R"({"color_scheme": 2})", why);
  ASSERT_TRUE(portal) << why;

  rig.environment["REGISTRY_URL"] = hub.baseURL();
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  rig.launch();
  // A start beside a load generator on two shared processors once took more than a minute to show the window.
  ASSERT_TRUE(home.waitFor("main window shown", 1, 180s)) << home.tail();
  const int pid = rig.app->pid();
  ASSERT_TRUE(home.waitForPrefix("model: NOT ready, loading FAILED: ")) << home.tail();
  const std::string reason = lastAfter(home, "model: NOT ready, loading FAILED: ");
  EXPECT_NE(reason.find(description.string()), std::string::npos) << "the log keeps the technical cause: " << reason;

  // What is wrong and what helps, in the interface's language, with the action that mends it.
  const auto cannotLoad = language.own(kCannotLoad);
  const auto reload = language.own("Modell neu laden");
  ASSERT_TRUE(cannotLoad && reload) << "the language has texts of its own";
  EXPECT_TRUE(shows(desktop, pid, *cannotLoad)) << home.tail();
  EXPECT_TRUE(shows(desktop, pid, *reload));
  EXPECT_TRUE(shows(desktop, pid, language.t("Technische Details")));
  EXPECT_EQ(technicalTexts(desktop, pid, modelFolder), std::vector<std::string>{}) << "no path or parser text shows";

  // The window stays where the application put it, whole in the screen's free area: the pictures need no
  // other place.
  const std::string window = windowOf(desktop, pid);
  ASSERT_FALSE(window.empty());
  QImage light;
  EXPECT_TRUE(pictureOnceDrawn(desktop, window, false, light));
  testsupport::keepPicture(light, "model_broken_" + language.code + "_light.png");
  const std::size_t changes = home.count("desktop colour scheme changed");
  ASSERT_TRUE(portal->setColorScheme(1));
  ASSERT_TRUE(home.waitFor("desktop colour scheme changed", changes + 1)) << home.tail();
  QImage dark;
  EXPECT_TRUE(pictureOnceDrawn(desktop, window, true, dark));
  testsupport::keepPicture(dark, "model_broken_" + language.code + "_dark.png");

  // The hold key while no model works: nothing is recorded, and the field says why before anyone speaks.
  ASSERT_TRUE(home.waitFor("hold key + Esc listener ready (fn)")) << home.tail();
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitFor("recording refused: the speech model does not load")) << home.tail(40);
  const std::string refusal = language.t("Keine Aufnahme");
  EXPECT_TRUE(testsupport::waitForEffect("the field saying «" + refusal + "»", [&] {
    const auto texts = testsupport::shownTexts(desktop, pid);
    return Look{std::find(texts.begin(), texts.end(), refusal) != texts.end(), ::testing::PrintToString(texts)};
  }));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  EXPECT_EQ(home.countPrefix("recording STARTED"), 0u) << home.tail(40);
  for (const std::string& text : testsupport::shownTexts(desktop, pid)) {
    EXPECT_EQ(text.find(language.t(", solange du hältst")), std::string::npos) << text;
  }

  // The technical cause behind its detail.
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, language.t("Technische Details")));
  EXPECT_TRUE(shows(desktop, pid, reason)) << "the detail shows the log's cause";

  // Mended: the model is fetched again and loads.
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, *reload));
  ASSERT_TRUE(home.waitFor("model download complete → ready", 1, 180s)) << home.tail(40);
  EXPECT_FALSE(hub.resolveRequests().empty()) << "the model came from the hub";
  EXPECT_NE(readAll(description), garbage) << "the description was written anew";
  EXPECT_TRUE(shows(desktop, pid, language.t("Bereit zur Aufnahme"))) << home.tail(40);
  rig.app->signal(SIGTERM);
  (void)testsupport::waitForExit(*rig.app);
}

INSTANTIATE_TEST_SUITE_P(Languages, ModelLoadFailure, ::testing::ValuesIn(testsupport::kTestLanguages),
                         [](const auto& info) { return info.param; });

// The data folder moves one level down and is reached through a link at its old place: every file of the model
// is where the application looks, but the weights' relative path now leads nowhere. Put back, the model loads
// through "Erneut versuchen".
TEST(ModelLoadFailureMoved, AModelMovedAwayFromItsWeightsIsSaidAndLoadsOnceItIsBack) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"model_moved"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;

  const fs::path data = folder.path() / "data";
  const fs::path moved = folder.path() / "moved" / "data";
  fs::create_directories(moved.parent_path());
  fs::rename(data, moved);
  fs::create_directory_symlink(fs::path("moved") / "data", data);

  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  rig.launch();
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  const int pid = rig.app->pid();
  ASSERT_TRUE(home.waitForPrefix("model: NOT ready, loading FAILED: ")) << home.tail();
  EXPECT_TRUE(shows(desktop, pid, kCannotLoad)) << home.tail();
  EXPECT_TRUE(shows(desktop, pid, "Erneut versuchen"));
  EXPECT_FALSE(testsupport::elementNamed(desktop, pid,
                                         "Das Sprachmodell wird noch vorbereitet (nach einem Update einmalig 2 bis 3 "
                                         "Minuten)",
                                         {})
                   .has_value())
      << "not shown as still preparing";

  fs::remove(data);
  fs::rename(moved, data);
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, "Erneut versuchen"));
  EXPECT_TRUE(home.waitForPrefix("model: ready after", 1, 120s)) << home.tail();
  EXPECT_EQ(home.countPrefix("recording STARTED"), 0u) << "the retry loaded the model, it did not record";
  rig.app->signal(SIGTERM);
  (void)testsupport::waitForExit(*rig.app);
}

}  // namespace
}  // namespace quindle::app
