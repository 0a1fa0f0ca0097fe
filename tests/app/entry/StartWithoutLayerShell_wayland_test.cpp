// The application started on a compositor without XWayland and without the layer shell (a headless GNOME
// mutter with --no-x11): its windows are native ones, and the field, which would be an ordinary window taking
// the keyboard at every recording, is not shown. The start-up notice says so once, and the main window lists
// it among what this desktop lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotice = "Ohne XWayland zeigt Quindle hier kein Diktatfeld: Dieser Desktop bietet kein Fenster";

TEST(StartWithoutLayerShell, OnGnomeWithoutXWaylandTheNoticeSaysThereIsNoFieldAndTheMainWindowListsIt) {
  testsupport::OwnDesktop own("gnome-nox");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  ASSERT_TRUE(desktop.display.empty()) << "no X display";
  testing::TempFolder folder{"start_without_layer_shell"};
  // With its model: the main window's dictation page, which lists what the desktop lacks, shows once the
  // model is ready.
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  rig.launch();
  auto& app = *rig.app;
  ASSERT_TRUE(home.waitFor("main window shown", 1, std::chrono::seconds(180))) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("model: ready after", 1, std::chrono::seconds(120))) << home.tail(40);
  // The notice follows the launch line; the log has it once the main window is shown.
  ASSERT_TRUE(home.waitForPrefix("desktop function missing: " + std::string(kNotice), 1)) << home.tail(40);
  EXPECT_EQ(home.countPrefix("desktop function missing: " + std::string(kNotice)), 1u) << home.tail(40);
  EXPECT_EQ(home.countPrefix("field and picker as layer surfaces unavailable: "), 1u) << home.tail(40);
  EXPECT_EQ(home.countPrefix("field and picker: layer surfaces of the compositor"), 0u) << home.tail(40);

  // The main window shows it whole, as the field's note sends the user there.
  std::vector<std::string> texts;
  auto listed = [&] {
    return std::any_of(texts.begin(), texts.end(),
                       [](const std::string& t) { return t.find(kNotice) != std::string::npos; });
  };
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       !listed() && std::chrono::steady_clock::now() < until;) {
    texts = testsupport::shownTexts(desktop, app.pid());
    if (!listed()) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(listed()) << "the main window does not list the notice; it shows: " << ::testing::PrintToString(texts);
  app.signal(SIGTERM);
  EXPECT_TRUE(testsupport::waitForExit(app));
}

}  // namespace
}  // namespace quindle::app
