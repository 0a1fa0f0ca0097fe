// A dictation on KDE Plasma 5.27 (kwin_wayland --virtual): the hold key from the desktop's shortcuts
// portal (faked), the text on the clipboard as native windows read it (data control, wl-paste) and in
// the history. Plasma 5.27 offers ordinary clients no virtual keyboard and its RemoteDesktop portal no
// restore token, and this machine has no /dev/uinput: no key can be injected into a native window
// here, so the text is copied, not pasted, and the notice says how to get pasting.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace quindle::app
