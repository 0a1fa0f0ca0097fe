// The headless GNOME and KDE desktops (scripts/desktop start gnome|kde): each compositor with XWayland
// that root's X11 clients reach, its own D-Bus services on the desktop's bus, and every process stopped.
#include "platform/desktop/x11/X11Connection.h"
#include "tests/desktop/support/TestDesktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quindle::testsupport {
namespace {

using platform::desktop::x11::X11Connection;

std::string commandLine(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  return line;
}

struct DesktopCase {
  const char* kind;
  const char* compositor;  // how its command line begins (the copy of kwin_wayland lies in the folder)
  const char* busName;     // the compositor's own service
};

TEST(GnomeAndKdeDesktopScript, StartsTheCompositorWithXWaylandAndItsServicesAndStopsEveryProcess) {
  for (const DesktopCase c : {DesktopCase{"gnome", "mutter ", "org.gnome.Mutter.RemoteDesktop"},
                              DesktopCase{"kde", "kwin_wayland", "org.kde.KWin"}}) {
    SCOPED_TRACE(c.kind);
    std::string why;
    auto started = startDesktop(why, c.kind);
    if (!started) QUINDLE_FIXTURE_MISSING() << why;
    const TestDesktop& desktop = started->desktop;
    bool sawCompositor = false, sawXWayland = false;
    for (const int pid : markedProcesses(started->folder)) {
      const std::string cmd = commandLine(pid);
      sawCompositor =
          sawCompositor || cmd.starts_with(c.compositor) || cmd.starts_with(started->folder + "/" + c.compositor);
      sawXWayland = sawXWayland || cmd.find("Xwayland ") != std::string::npos;
    }
    EXPECT_TRUE(sawCompositor);
    EXPECT_TRUE(sawXWayland);
    EXPECT_TRUE(std::filesystem::is_socket(desktop.wayland)) << desktop.wayland;

    // Root's X11 clients need no cookie, as under sway.
    std::string xWhy;
    EXPECT_NE(X11Connection::open(desktop.display, xWhy), nullptr) << desktop.display << ": " << xWhy;
    const auto names = runOn(desktop, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
    EXPECT_NE(names.out.find(c.busName), std::string::npos) << names.out;

    EXPECT_TRUE(stopDesktop(started->folder));
    EXPECT_TRUE(markedProcesses(started->folder).empty());
    EXPECT_FALSE(std::filesystem::exists(started->folder));
  }
}

}  // namespace
}  // namespace quindle::testsupport
