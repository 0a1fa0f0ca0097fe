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
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using testsupport::AppHome;
using testsupport::TestDesktop;
using testsupport::xdotool;

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The geometry `xdotool getwindowgeometry --shell` reports for a window.
std::optional<Box> geometry(const TestDesktop& desktop, const std::string& window) {
  std::istringstream out(testsupport::runOn(desktop, {"xdotool", "getwindowgeometry", "--shell", window}).out);
  Box box;
  int found = 0;
  for (std::string line; std::getline(out, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (name == "X") box.x = value, ++found;
    if (name == "Y") box.y = value, ++found;
    if (name == "WIDTH") box.width = value, ++found;
    if (name == "HEIGHT") box.height = value, ++found;
  }
  if (found != 4) return std::nullopt;
  return box;
}

// The tray's window; the application's icon is the only one it holds.
std::optional<Box> tray(const TestDesktop& desktop) {
  std::istringstream ids(testsupport::runOn(desktop, {"xdotool", "search", "--onlyvisible", "--class", "trayer"}).out);
  std::string id;
  if (!(ids >> id)) return std::nullopt;
  return geometry(desktop, id);
}

// Clicks at the middle of the box. A click soon after the one before would be the second half of a double
// click, which the tray icon ignores, so clicks are spaced apart.
bool clickAt(const TestDesktop& desktop, const Box& box, const char* button) {
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  return xdotool(desktop, {"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2),
                           "click", button});
}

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

// The open menu: a visible window of `pid` that no window manager handles (override-redirect) and that is of
// the plain type only (the tray icon says it overrides, the field is a notification).
bool menuOpen(const TestDesktop& desktop, int pid) {
  std::istringstream ids(
      testsupport::runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
  for (std::string id; ids >> id;) {
    const std::string type = testsupport::runOn(desktop, {"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out;
    if (type.find("= _NET_WM_WINDOW_TYPE_NORMAL\n") == std::string::npos) continue;
    if (testsupport::runOn(desktop, {"xwininfo", "-id", id}).out.find("Override Redirect State: yes") !=
        std::string::npos)
      return true;
  }
  return false;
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
  std::optional<Box> icon;
  for (int i = 0; i < 50 && !(icon = tray(desktop)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
  ASSERT_TRUE(waitUntil([&] { return menuOpen(desktop, app.pid()); })) << "no menu after a right click";
  // Past the disabled caption and status line, the enabled entries in order: start, the two switches, open,
  // then the small bar.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(xdotool(desktop, {"key", "Down"}));
  ASSERT_TRUE(xdotool(desktop, {"key", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return !menuOpen(desktop, app.pid()); })) << "the menu stayed open";
  ASSERT_TRUE(testsupport::waitForField(desktop, app.pid(), std::chrono::seconds(20)))
      << "no field after «Kleine Leiste zeigen»";

  const auto field = windowOfType(desktop, app.pid(), "_NET_WM_WINDOW_TYPE_NOTIFICATION");
  ASSERT_TRUE(field);
  auto box = geometry(desktop, *field);
  ASSERT_TRUE(box);
  // The title, above the band with its own buttons.
  box->height /= 3;
  ASSERT_TRUE(clickAt(desktop, *box, "1"));
  EXPECT_TRUE(home.waitForPrefix("recording STARTED", 2)) << home.tail();
  EXPECT_TRUE(app.isRunning());
}

}  // namespace
}  // namespace quindle::app
