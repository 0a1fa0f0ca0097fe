// The headless sway desktop (scripts/desktop start sway) and the fixture application as a native Wayland
// client on it: what every test labelled "wayland" stands on.
#include "platform/desktop/x11/X11Connection.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/SwayTree.h"
#include "tests/desktop/support/TestDesktop.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quindle::testsupport {
namespace {

using platform::desktop::x11::X11Connection;
using namespace std::chrono_literals;

// The command line of process `pid`, its arguments joined by spaces.
std::string commandLine(int pid) {
  // If the process has ended meanwhile, the file cannot be opened and the result is an empty
  // string, which matches none of the names looked for.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The kernel ends each argument with a zero byte, the last one included. A program started
  // without arguments therefore still gets a space after its name.
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  return line;
}

TEST(SwayDesktopScript, StartsSwayWithXWaylandForRootsClientsAndStopsEveryProcess) {
  std::string why;
  auto started = startDesktop(why, "sway");
  ASSERT_TRUE(started) << why;
  const TestDesktop& desktop = started->desktop;
  const auto marked = markedProcesses(started->folder);
  bool sawSway = false, sawXWayland = false;
  // The flags accumulate over the whole list, so the order of the processes does not matter. The
  // space in "sway " keeps longer names such as swaybar from counting as the compositor.
  for (const int pid : marked) {
    const std::string cmd = commandLine(pid);
    sawSway = sawSway || cmd.starts_with("sway ");
    sawXWayland = sawXWayland || cmd.starts_with("Xwayland ");
  }
  EXPECT_TRUE(sawSway);
  EXPECT_TRUE(sawXWayland) << "XWayland is not sway's child, yet carries the desktop's mark";

  EXPECT_TRUE(std::filesystem::is_socket(desktop.wayland)) << desktop.wayland;
  const auto version = swaymsg(desktop, {"-t", "get_version"});
  EXPECT_EQ(version.status, 0);
  // This is a plain text search, so it depends on the single space that swaymsg prints after the
  // colon.
  EXPECT_NE(version.out.find("\"variant\": \"sway\""), std::string::npos) << version.out;
  const auto outputs = swaymsg(desktop, {"-t", "get_outputs"});
  EXPECT_NE(outputs.out.find("HEADLESS-1"), std::string::npos);
  EXPECT_NE(outputs.out.find("\"width\": 1280"), std::string::npos) << outputs.out;

  // Root's X11 clients reach XWayland, which runs as nobody.
  std::string xWhy;
  const auto x = X11Connection::open(desktop.display, xWhy);
  EXPECT_NE(x, nullptr) << desktop.display << ": " << xWhy;
  struct stat folder {};
  ASSERT_EQ(::stat("/tmp/.X11-unix", &folder), 0);
  // The mask drops the file type and keeps the permission bits. 01777 lets everyone create sockets
  // there, while the sticky bit lets users remove only their own.
  EXPECT_EQ(folder.st_mode & 07777, 01777u) << "XWayland as nobody must not own the X11 socket folder";

  EXPECT_TRUE(stopDesktop(started->folder));
  const auto left = markedProcesses(started->folder);
  // The conditional guards front(), which must not be called on an empty vector; the message is
  // built only when the check fails.
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the sway desktop remain, the first: "
                            << (left.empty() ? "" : commandLine(left.front()));
  EXPECT_FALSE(std::filesystem::exists(started->folder));
}

// Focus comes first because wtype names no target: its keys go to whatever view sway has focused.
// The application's own reports then confirm the typing before the accessibility bus is asked for
// the same field.
TEST(SwayDesktop, WaylandFixtureHasTheFocusTakesTypedKeysAndShowsItsFieldOverAccessibility) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  FixtureProcess::Options options("Wayland Fixture", "fixture-wayland");
  options.wayland = true;
  const auto app = FixtureProcess::start(desktop, options);
  ASSERT_TRUE(app->activate()) << "sway never focused the fixture";
  const auto focused = focusedView(desktop);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->appId, "fixture-wayland");
  EXPECT_TRUE(focused->x11Class.empty()) << "a native Wayland client, not an XWayland window";
  EXPECT_EQ(focused->pid, app->pid());

  // -s 20 makes wtype wait 20 ms before it types. Its status is asserted so that a failed tool is
  // not mistaken for a fixture that ignored the keys.
  ASSERT_EQ(runOn(desktop, {"wtype", "-s", "20", "hello"}).status, 0);
  EXPECT_TRUE(app->waitForText("line", "hello")) << "last text: " << app->text("line").value_or("(none)");
  ASSERT_EQ(runOn(desktop, {"wtype", "-k", "Return"}).status, 0);
  EXPECT_TRUE(app->waitForLine("return line"));

  std::optional<FocusedText> text;
  // Up to 100 rounds with 50 ms pauses, about 5 s plus the lookups, until the bus shows the typed
  // text; a missing field and an outdated one are both retried.
  for (int i = 0; i < 100 && !(text && text->text == "hello"); ++i) {
    text = focusedEditableText(desktop, app->pid());
    if (!(text && text->text == "hello")) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(text) << "no focused editable text of the Wayland fixture on the accessibility bus";
  EXPECT_EQ(text->name, "line");
}

}  // namespace
}  // namespace quindle::testsupport
