// The tray icon of the real application under the test desktop's tray (trayer): a left click starts a
// recording and a second one stops it, a right click opens the status menu, whose "Kleine Leiste zeigen"
// brings up the idle field, and a click on that field starts a recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "platform/media/capture/SoundServer.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/tray/TrayDesktop.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using testsupport::AppHome;
using testsupport::Box;
using testsupport::clickAt;
using testsupport::TestDesktop;
using testsupport::xdotool;

// A visible window of `pid` of the given _NET_WM_WINDOW_TYPE.
std::optional<std::string> windowOfType(const TestDesktop& desktop, int pid, const std::string& type) {
  std::istringstream ids(
      testsupport::runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
  for (std::string id; ids >> id;) {
    if (testsupport::runOn(desktop, {"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out.find(type) != std::string::npos)
      return id;
  }
  return std::nullopt;
}

template <class Check>
bool waitUntil(Check check) {
  // Each look spawns a few X clients, which a loaded machine makes slow.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

TEST(AppTray, ClicksOnTheTrayIconRecordAndOpenTheMenu) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  try {
    (void)platform::media::SoundServer::connect();
  } catch (const std::exception& error) {
    QUINDLE_FIXTURE_MISSING() << "no sound server: " << error.what();
  }
  testing::TempFolder folder{"app_tray"};
  AppHome home{folder.path()};
  // A user who has taken the guided tour: its bubble, a popup opened a second after the window, would take
  // the first click on the tray icon as a click beside it.
  home.writeDefaults("{}");
  auto app = home.start({}, testsupport::onDesktop(desktop));
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  ASSERT_TRUE(home.waitFor("status item ready")) << home.tail();
  const std::optional<Box> icon = testsupport::waitForTray(desktop);
  ASSERT_TRUE(icon) << "no tray window";

  ASSERT_TRUE(clickAt(desktop, *icon, "1"));
  ASSERT_TRUE(home.waitFor("status click: left")) << home.tail();
  ASSERT_TRUE(home.waitForPrefix("recording STARTED")) << home.tail();
  ASSERT_TRUE(clickAt(desktop, *icon, "1"));
  ASSERT_TRUE(home.waitFor("status click: left", 2)) << home.tail();
  ASSERT_TRUE(home.waitForPrefix("recording STOPPED")) << home.tail();
  // Settled, so that the menu has no cancel entry: with no model here the conversion fails at once. A loaded
  // machine's sound server may not have handed over any of the short recording yet (its source delivers
  // seconds at a time); that recording ends as silent, settled without a conversion.
  const auto lines = home.log();
  const bool silent = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("recording STOPPED") && line.find("SILENT") != std::string::npos;
  });
  if (!silent) ASSERT_TRUE(home.waitForPrefix("transcription FAILED")) << home.tail();

  ASSERT_TRUE(clickAt(desktop, *icon, "3"));
  ASSERT_TRUE(home.waitFor("status click: right")) << home.tail();
  ASSERT_TRUE(waitUntil([&] { return !testsupport::menuWindow(desktop, app.pid()).empty(); }))
      << "no menu after a right click";
  // Past the disabled caption and status line, the enabled entries in order: start, the two switches, open,
  // then the small bar.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(xdotool(desktop, {"key", "Down"}));
  ASSERT_TRUE(xdotool(desktop, {"key", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return testsupport::menuWindow(desktop, app.pid()).empty(); })) << "the menu stayed open";
  ASSERT_TRUE(testsupport::waitForField(desktop, app.pid(), std::chrono::seconds(20)))
      << "no field after «Kleine Leiste zeigen»";

  const auto field = windowOfType(desktop, app.pid(), "_NET_WM_WINDOW_TYPE_NOTIFICATION");
  ASSERT_TRUE(field);
  auto box = testsupport::windowBox(desktop, *field);
  ASSERT_TRUE(box);
  // The title, above the band with its own buttons.
  box->height /= 3;
  ASSERT_TRUE(clickAt(desktop, *box, "1"));
  EXPECT_TRUE(home.waitForPrefix("recording STARTED", 2)) << home.tail();
  EXPECT_TRUE(app.isRunning());
}

}  // namespace
}  // namespace quindle::app
