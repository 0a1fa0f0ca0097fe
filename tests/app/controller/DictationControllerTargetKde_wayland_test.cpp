// The controller with the windows of a headless KDE (kwin_wayland) behind its delivery ports, read and
// brought back through our KWin script, timed by Qt's loop: a dictation recorded in one window and finished
// while the user is in another goes back into the first, and the user is taken back; a window closed
// meanwhile gets nothing. Plasma 5.27 gives ordinary clients no way to type into native windows (and this
// machine no /dev/uinput), so the windows are XWayland's, which X11 pastes into; the window steps are
// kwin's all the same.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/targets/desktop/KWinWindows.h"
#include "tests/app/controller/TargetOnAnyDesktop.h"

namespace quindle::app {
namespace {

class TargetOnKde : public TargetOnAnyDesktop {
 public:
  // One compositor for the program: the Qt application stays a client of its XWayland throughout, and
  // each test brings windows of its own.
  static void SetUpTestSuite() { own = std::make_unique<testsupport::OwnDesktop>("kde"); }
  static void TearDownTestSuite() { own.reset(); }
  static std::unique_ptr<testsupport::OwnDesktop> own;

  // The controller on Qt's loop (an X11 client of XWayland, as the application runs on KDE) with kwin's
  // windows, the X11 paste and the refocusing behind its ports.
  bool launchOn(const TestDesktop& desktop) override {
    if (!openDisplay(desktop)) return false;
    std::string why;
    auto bridge =
        platform::desktop::kwin::KWinBridge::open({.bus = desktop.bus, .folder = scripts.path().string()}, why);
    if (!bridge) {
      ADD_FAILURE() << "the KWin script: " << why;
      return false;
    }
    windows = std::make_unique<KWinWindows>(std::move(bridge));
    if (!openX11Paste(desktop)) return false;
    return launch(desktop, Raise::windowSource, [this, &desktop](DeliveryPorts& delivery) {
      x11Paste->fill(delivery);
      fillTargetList(desktop, delivery);
    });
  }

  // Brings the fixture's window to the front as the user would, and waits until kwin says it is there.
  bool activate(FixtureProcess& fixture) override {
    if (!runUntil([&] { return windows->focusedWindow(fixture.pid()).has_value(); })) return false;
    const auto window = windows->focusedWindow(fixture.pid());
    return windows->activate(*window) && runUntil([&] { return focusedPid(own->desktop()) == fixture.pid(); });
  }

  testing::TempFolder scripts{"target_kwin_scripts"};
};

std::unique_ptr<testsupport::OwnDesktop> TargetOnKde::own;

TEST_F(TargetOnKde, TheTextGoesIntoTheCapturedWindowAndTheUserBackToTheOther) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  expectTheTextInTheCapturedWindowAndTheUserBack(own->desktop());
}

TEST_F(TargetOnKde, AWindowClosedBeforeTheResultGetsNothing) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  expectNothingForAWindowGoneBeforeTheResult(own->desktop());
}

}  // namespace
}  // namespace quindle::app
