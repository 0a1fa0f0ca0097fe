// The file chooser as a user meets it: the desktop's own dialog through the FileChooser portal (faked on a
// bus of its own), starting in the user's Music folder; where no portal answers, Qt's dialog, in the
// interface language and starting in the same folder, never in the process's working folder.
#include "app/windows/file/chooser/DesktopFileChooser.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/entry/QtTranslations.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/desktop/support/PortalFake.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using testsupport::PortalFake;

// Spins the loop until `done` holds or ten seconds pass.
template <class Condition>
bool waitFor(Condition done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class DesktopFileChooserTest : public ::testing::Test {
 protected:
  DesktopFileChooserTest() {
    testing_field::qtApp();
    char pattern[] = "/tmp/file_chooser_test_XXXXXX";
    home_ = mkdtemp(pattern);
    fs::create_directories(home_ / "Music");
    fs::create_directories(home_ / "config");
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    // The process's working folder is somewhere else, as when a desktop starts the application.
    fs::current_path("/");
  }
  ~DesktopFileChooserTest() override { fs::remove_all(home_); }

  std::unique_ptr<PortalFake> fake(const std::string& parameters) {
    std::string why;
    auto started = PortalFake::startWithOwnBus(parameters, why);
    EXPECT_TRUE(started) << why;
    return started;
  }
  fs::path home_;
};

TEST(ChooserStartFolder, MusicThenDownloadsThenHome) {
  char pattern[] = "/tmp/start_folder_test_XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "Downloads");
  std::ofstream(root / "Musik") << "a file, not a folder";
  struct Case {
    const char* name;
    std::vector<fs::path> preferred;
    fs::path want;
  };
  const Case cases[] = {
      {"the first that is a folder", {root / "Downloads", root}, root / "Downloads"},
      {"a missing music folder", {root / "Music", root / "Downloads"}, root / "Downloads"},
      {"a file is no folder", {root / "Musik"}, root / "home"},
      {"none", {}, root / "home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooserStartFolder(c.preferred, root / "home"), c.want);
  }
  fs::remove_all(root);
}

TEST_F(DesktopFileChooserTest, TheDesktopsDialogAnswersWithTheChosenFile) {
  const fs::path file = home_ / "Music" / "Interview.m4a";
  std::ofstream(file) << "x";
  auto portal = fake(R"({"file_chooser": ")" + file.string() + R"("})");
  ASSERT_TRUE(portal);
  QWidget window;
  DesktopFileChooser chooser(&window, portal->desktop().bus);
  std::vector<fs::path> chosen;
  chooser.choose([&](const fs::path& p) { chosen.push_back(p); });
  ASSERT_TRUE(waitFor([&] { return !chosen.empty(); })) << portal->calls();
  EXPECT_EQ(chosen, std::vector<fs::path>{file});
  EXPECT_EQ(chooser.fallbackDialog(), nullptr);
  const std::string calls = portal->calls();
  EXPECT_NE(calls.find("OpenFile"), std::string::npos) << calls;
  EXPECT_NE(calls.find("Audiodatei wählen"), std::string::npos) << calls;
  // The starting folder, a byte string, and the filter's patterns.
  EXPECT_NE(calls.find("current_folder"), std::string::npos) << calls;
  EXPECT_NE(calls.find("*.m4a"), std::string::npos) << calls;
}

TEST_F(DesktopFileChooserTest, CancellingTheDesktopsDialogChoosesNothing) {
  auto portal = fake(R"({"file_chooser": "cancel"})");
  ASSERT_TRUE(portal);
  QWidget window;
  DesktopFileChooser chooser(&window, portal->desktop().bus);
  int answers = 0;
  chooser.choose([&](const fs::path&) { ++answers; });
  ASSERT_TRUE(waitFor([&] { return portal->calls().find("OpenFile") != std::string::npos; }));
  // The cancel comes 20 ms after the call; nothing follows it, and no second dialog opens.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  waitFor([&] { return std::chrono::steady_clock::now() > settled; });
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(chooser.fallbackDialog(), nullptr);
}

TEST_F(DesktopFileChooserTest, WithoutAPortalQtsDialogOpensInTheInterfaceLanguageAndTheMusicFolder) {
  auto bus = fake("{}");  // the other portals answer, the file chooser does not
  ASSERT_TRUE(bus);
  ASSERT_TRUE(installQtTranslations("de"));
  QWidget window;
  DesktopFileChooser chooser(&window, bus->desktop().bus);
  chooser.choose([](const fs::path&) {});
  ASSERT_TRUE(waitFor([&] { return chooser.fallbackDialog() != nullptr; }));
  QFileDialog* dialog = chooser.fallbackDialog();
  EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), home_ / "Music");
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text().remove('&'), "Abbrechen");
  dialog->reject();
}

}  // namespace
}  // namespace quindle::app
