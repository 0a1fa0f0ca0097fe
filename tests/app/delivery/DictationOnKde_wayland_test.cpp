// A dictation on KDE Plasma 5.27 (kwin_wayland --virtual): the hold key from the desktop's shortcuts
// portal (faked), the text on the clipboard as native windows read it (data control, wl-paste) and in
// the history. Plasma 5.27 offers ordinary clients no virtual keyboard and its RemoteDesktop portal no
// restore token, and this machine has no /dev/uinput: no key can be injected into a native window
// here, so the text is copied, not pasted, and the notice says how to get pasting; a window the user left
// while speaking is not brought back for it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/desktop/kwin/KWinBridge.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

TEST(DictationOnKde, TheHoldShortcutDictatesAndTheTextIsOnTheClipboardOfNativeWindows) {
  testsupport::OwnDesktop own("kde");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  std::string why;
  auto portal = testsupport::PortalFake::start(desktop, R"({"remote_desktop": false})", why);
  if (!portal) QUINDLE_FIXTURE_MISSING() << why;
  testing::TempFolder folder{"kde_dictation"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  std::unique_ptr<testsupport::FixtureProcess> fixture;
  const std::string started = rig.start([&] {
    testsupport::FixtureProcess::Options options("KDE Target", "fixture-kde-dictation");
    options.wayland = true;
    fixture = testsupport::FixtureProcess::start(desktop, options);
    return true;
  });
  ASSERT_TRUE(started.empty()) << started;
  ASSERT_TRUE(home.waitForPrefix("keys: the desktop bound", 1)) << home.tail(40);
  EXPECT_EQ(home.countPrefix("desktop probe: session=wayland desktop=KDE"), 1u) << home.tail(40);
  const std::string log = home.tail(200);
  EXPECT_NE(log.find("clipboard=data-control"), std::string::npos) << log;
  EXPECT_NE(log.find("udev rule"), std::string::npos) << "the notice names how to get pasting\n" << log;

  ASSERT_TRUE(portal->press("hold"));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  EXPECT_TRUE(testsupport::waitForField(desktop, rig.app->pid())) << "the recording field";
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(portal->release("hold"));
  // No key reaches a native window here: the paste says so instead of claiming it pasted.
  ASSERT_TRUE(home.waitForPrefix("paste: the paste keys were not sent (none)", 1, std::chrono::seconds(300)))
      << home.tail(40);
  EXPECT_EQ(home.countPrefix("result auto-pasted at cursor"), 0u) << home.tail(40);
  const auto entries = rig.history();
  ASSERT_FALSE(entries.empty()) << home.tail(40);
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty()) << home.tail(40);
  // What a native window pastes: kwin's Wayland clipboard, read through data control.
  std::string pasteable;
  for (int i = 0; i < 50 && pasteable != text; ++i) {
    pasteable = testsupport::runOn(desktop, {"wl-paste", "-n"}).out;
    if (pasteable != text) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(pasteable, text);
  std::cout << "copied on KDE: " << text << "\n";
}

// The user moves to another native window while speaking. No keyboard reaches native windows here, so the
// window the dictation was started in is neither brought to the front nor left again for a text that could
// only be copied: kwin never sees it active again (read through a KWin script of the test's own), the other
// window keeps the focus, and the text is on the clipboard, copied and not pasted.
TEST(DictationOnKde, AWindowNoKeyboardReachesIsNotBroughtBackWhenTheUserMovedAwayAndTheTextIsCopied) {
  testsupport::OwnDesktop own("kde");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  std::string why;
  auto portal = testsupport::PortalFake::start(desktop, R"({"remote_desktop": false})", why);
  if (!portal) QUINDLE_FIXTURE_MISSING() << why;
  testing::TempFolder folder{"kde_moved_away"};
  auto kwin = platform::desktop::kwin::KWinBridge::open(
      {.bus = desktop.bus, .folder = folder.path().string(), .plugin = "quindle-test-watch"}, why);
  ASSERT_TRUE(kwin) << "the test's KWin script: " << why;
  // kwin's window of process `pid`, once it has reported one (a minute: in a CI run at load 30 twenty seconds
  // were not enough).
  auto windowOf = [&](int pid) -> std::optional<platform::desktop::kwin::KnownWindow> {
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      for (const auto& w : kwin->windows())
        if (w.window.pid == pid) return w;
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
  };
  // Activates the window of process `pid` as the user would, and waits until kwin says it has the focus. The
  // activation is asked again every five seconds: a window mapped meanwhile on a busy machine can take the focus
  // after it.
  auto goTo = [&](int pid) {
    const auto window = windowOf(pid);
    if (!window) return false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    auto askedAt = std::chrono::steady_clock::time_point{};
    while (std::chrono::steady_clock::now() < until) {
      if (std::chrono::steady_clock::now() - askedAt >= 5s) {
        if (!kwin->activate(window->number)) return false;
        askedAt = std::chrono::steady_clock::now();
      }
      const auto now = windowOf(pid);
      if (now && now->focused) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };

  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  std::unique_ptr<testsupport::FixtureProcess> target;
  std::unique_ptr<testsupport::FixtureProcess> elsewhere;
  const std::string started = rig.start([&] {
    testsupport::FixtureProcess::Options a("KDE Target", "fixture-kde-target");
    a.wayland = true;
    target = testsupport::FixtureProcess::start(desktop, a);
    testsupport::FixtureProcess::Options b("KDE Elsewhere", "fixture-kde-elsewhere");
    b.wayland = true;
    elsewhere = testsupport::FixtureProcess::start(desktop, b);
    return target && elsewhere && windowOf(elsewhere->pid()) && goTo(target->pid());
  });
  ASSERT_TRUE(started.empty()) << started;
  ASSERT_TRUE(home.waitForPrefix("keys: the desktop bound", 1)) << home.tail(40);

  // The user is in the target window when they start (the main window, or the other window mapped late on a
  // busy machine, may have taken the focus after it): both fixture windows are listed first.
  ASSERT_TRUE(windowOf(elsewhere->pid())) << "the other window is not mapped";
  ASSERT_TRUE(goTo(target->pid()));
  ASSERT_TRUE(portal->press("hold"));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("target: fixture-kde-target · KDE Target", 1)) << "the window in front is the target\n"
                                                                                << home.tail(40);
  ASSERT_TRUE(goTo(elsewhere->pid()));
  const auto left = windowOf(target->pid());
  ASSERT_TRUE(left);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(portal->release("hold"));

  ASSERT_TRUE(home.waitForPrefix("target «fixture-kde-target · KDE Target»", 1, std::chrono::seconds(300)))
      << home.tail(40);
  EXPECT_EQ(home.countPrefix("target «fixture-kde-target · KDE Target»"), 1u) << home.tail(40);
  const std::string log = home.tail(60);
  EXPECT_NE(log.find("» not in front, and no keyboard reaches it here → not going there"), std::string::npos) << log;
  EXPECT_EQ(log.find("→ going there"), std::string::npos) << log;
  const auto entries = rig.settledHistory("kopiert, nicht eingefügt");
  ASSERT_FALSE(entries.empty()) << home.tail(40);
  EXPECT_EQ(entries.front().status.value_or(""), "kopiert, nicht eingefügt");
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty()) << home.tail(40);
  // What a native window pastes: kwin's Wayland clipboard, read through data control.
  std::string pasteable;
  for (int i = 0; i < 50 && pasteable != text; ++i) {
    pasteable = testsupport::runOn(desktop, {"wl-paste", "-n"}).out;
    if (pasteable != text) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(pasteable, text);
  // kwin reports every activation; the window left behind was never active again.
  const auto after = windowOf(target->pid());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->activeSince, left->activeSince) << "the window the user left was brought to the front";
  const auto now = windowOf(elsewhere->pid());
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->focused) << "the user stays where they went";
}

}  // namespace
}  // namespace quindle::app
