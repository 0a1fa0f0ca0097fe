// KDE's windows as the targets read them, from our KWin script in the headless kwin_wayland of
// "scripts/desktop start kde": a native Wayland fixture and an XWayland one listed with their titles and
// processes, the one in front, bringing the other back, a closed window gone, and a script kwin cannot
// load said as such.
#include "app/targets/desktop/KWinWindows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
namespace kw = platform::desktop::kwin;

// kwin reports on its own: a reading settles within a few of its reports. 10 s covers a loaded machine.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::optional<WindowId> windowOf(WindowSource& windows, int pid, const std::string& title) {
  for (const auto& w : windows.list(pid)) {
    if (w.title == title) return w.window;
  }
  return std::nullopt;
}

TEST(KWinWindows, TheScriptListsNativeAndXWaylandWindowsAndBringsOneBack) {
  testsupport::OwnDesktop own("kde");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  testing::TempFolder folder{"kwin_windows"};
  std::string why;
  auto bridge = kw::KWinBridge::open({.bus = desktop.bus, .folder = folder.path().string()}, why);
  ASSERT_TRUE(bridge) << why;
  // Plasma 5 runs the script under the second path tried; the first one's failure is no problem of a
  // script that runs (the log and the notice named it at every start).
  EXPECT_EQ(why, "");
  KWinWindows windows(std::move(bridge));

  testsupport::FixtureProcess::Options nativeOptions("Native A", "fixture-kwin-a");
  nativeOptions.wayland = true;
  auto native = testsupport::FixtureProcess::start(desktop, nativeOptions);
  const auto x11 = testsupport::FixtureProcess::start(desktop, {"XWayland B", "fixture-kwin-b"});
  ASSERT_TRUE(waitUntil([&] {
    return windowOf(windows, native->pid(), "Native A") && windowOf(windows, x11->pid(), "XWayland B");
  })) << "both fixtures listed under their processes";
  const WindowId a = *windowOf(windows, native->pid(), "Native A");
  const WindowId b = *windowOf(windows, x11->pid(), "XWayland B");
  EXPECT_NE(a, b);
  EXPECT_EQ(windows.windowPid(a), native->pid());
  EXPECT_EQ(windows.title(b), "XWayland B");
  EXPECT_TRUE(windows.isNormalWindow(a));
  EXPECT_FALSE(windows.overlayWindow(a));
  EXPECT_EQ(KWinWindows::classOf({.resourceClass = "fixture-kwin-b", .resourceName = "fixture-kwin-b"}).className,
            "fixture-kwin-b");

  const auto apps = windows.runningApps(static_cast<int>(::getpid()));
  const auto listed = [&](int pid) {
    return std::any_of(apps.begin(), apps.end(), [pid](const RunningApp& app) { return app.pid == pid; });
  };
  EXPECT_TRUE(listed(native->pid()) && listed(x11->pid())) << "the picker offers both applications";

  // The window started last has the focus; bringing the other back moves it, and back again.
  ASSERT_TRUE(waitUntil([&] { return windows.frontmost() && windows.frontmost()->pid == x11->pid(); }));
  EXPECT_EQ(windows.frontmost()->window, b);
  ASSERT_TRUE(windows.activate(a));
  EXPECT_TRUE(waitUntil([&] { return windows.frontmost() && windows.frontmost()->window == a; }));
  EXPECT_EQ(windows.focusedWindow(native->pid()), a);
  EXPECT_EQ(windows.focusedWindow(x11->pid()), b) << "a process not in front keeps the window it focused last";
  ASSERT_TRUE(windows.activate(b));
  EXPECT_TRUE(waitUntil([&] { return windows.frontmost() && windows.frontmost()->window == b; }));

  // A window that closed reads as gone and cannot be brought back.
  native.reset();
  ASSERT_TRUE(waitUntil([&] { return !windows.windowPid(a).has_value(); })) << "the closed window gone";
  EXPECT_FALSE(windows.isNormalWindow(a));
  EXPECT_FALSE(windows.activate(a));
  EXPECT_EQ(windows.frontmost()->window, b);
}

TEST(KWinWindows, AScriptKWinCannotReadIsSaidAndNoWindowsAreOffered) {
  testsupport::OwnDesktop own("kde");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  std::string why;
  auto bridge = kw::KWinBridge::open({.bus = own.desktop().bus, .folder = "/nonexistent/quindle", .limit = 2s}, why);
  EXPECT_FALSE(bridge);
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
}

}  // namespace
}  // namespace quindle::app
