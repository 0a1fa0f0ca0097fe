// The controller with Hyprland's windows behind its delivery ports (HyprlandWindows, against a stand-in of
// Hyprland's command socket answering in the recorded form of hyprctl's replies: Hyprland is not in
// Debian 12), timed by Qt's loop: a dictation recorded in one window and finished while the user is in
// another goes back into the first ("dispatch focuswindow"), and the user is taken back; a window closed
// meanwhile gets nothing. The windows' processes are real ones; the keyboard is a stand-in that records
// which window had the focus when the text came.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/targets/desktop/HyprlandWindows.h"
#include "platform/foundation/process/ChildProcess.h"
#include "tests/app/controller/TargetOnAnyDesktop.h"
#include "tests/support/FakeHyprland.h"

namespace quindle::app {
namespace {

using testsupport::FakeHyprland;
using namespace std::chrono_literals;

constexpr std::uint64_t kAddressA = 0x55d5c2a0b3f0;
constexpr std::uint64_t kAddressB = 0x55d5c2b11c20;

// A process standing for a window's application: alive until the test ends it.
platform::process::ChildProcess application() {
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.pipeStdout = false;
  return platform::process::ChildProcess::spawn("/bin/sleep", {"600"}, options);
}

class TargetOnHyprland : public TargetOnAnyDesktop {
 public:
  // The controller on Qt's loop (the application's windows on the X display, as on XWayland) with
  // Hyprland's windows and the refocusing behind its ports.
  bool launchOn(const TestDesktop& desktop) override {
    if (!openDisplay(desktop)) return false;
    windows = std::make_unique<HyprlandWindows>(hyprland.socket().string(), logLine());
    return launch(desktop, Raise::windowSource, [this](DeliveryPorts& delivery) {
      // The keyboard: the paste and Return land in the window Hyprland has in front.
      delivery.frontApplication = [this]() -> std::optional<DeliveryPorts::FrontApp> {
        const auto front = windows->frontmost();
        if (!front) return std::nullopt;
        DeliveryPorts::FrontApp app;
        app.appID = front->appID;
        app.name = front->appName;
        app.pid = front->pid;
        return app;
      };
      delivery.focusedTarget = [] { return AutoPaste::Target::textField("line edit"); };
      delivery.paste = [this](const std::string& text) {
        typed.emplace_back(hyprland.active(), text);
        return true;
      };
      delivery.pressReturn = [this] { typed.emplace_back(hyprland.active(), "\n"); };
    });
  }

  testing::TempFolder folder{"target_hyprland"};
  FakeHyprland hyprland{folder.path() / ".socket.sock"};
  platform::process::ChildProcess editor = application();
  platform::process::ChildProcess notes = application();
  // What the keyboard typed, with the window in front at that moment.
  std::vector<std::pair<std::optional<std::uint64_t>, std::string>> typed;

 protected:
  void SetUp() override {
    hyprland.setWindows({
        {kAddressA, "org.example.Editor", "Ziel A", editor.pid(), false},
        {kAddressB, "org.example.Notes", "Ziel B", notes.pid(), false},
    });
  }
  void TearDown() override {
    TargetOnAnyDesktop::TearDown();
    editor.signal(SIGKILL);
    notes.signal(SIGKILL);
    (void)editor.wait();
    (void)notes.wait();
  }
};

TEST_F(TargetOnHyprland, TheTextGoesIntoTheCapturedWindowAndTheUserBackToTheOther) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.targetMode.set("auto");
  settings.pressEnter.set(true);
  ASSERT_TRUE(launchOn(desktop));
  ASSERT_EQ(hyprland.active(), kAddressA);
  startRecording();
  ASSERT_EQ(f().target->pid, editor.pid());
  ASSERT_EQ(f().target->window, std::optional<WindowId>(kAddressA)) << "named by Hyprland's address";
  const std::string labelA = f().target->label();
  EXPECT_NE(labelA.find("Ziel A"), std::string::npos) << labelA;
  hyprland.focus(kAddressB);  // the user moves on while the text converts
  const std::string labelB = "org.example.Notes · Ziel B";

  finish(kText);
  ASSERT_NO_FATAL_FAILURE(expectSentBack(labelA, labelB));
  using Typed = std::pair<std::optional<std::uint64_t>, std::string>;
  EXPECT_EQ(typed, (std::vector<Typed>{{kAddressA, kText}, {kAddressA, "\n"}})) << "typed into A, and only there";
  EXPECT_EQ(hyprland.active(), kAddressB) << "the user is back where they were";
  const auto requests = hyprland.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "dispatch focuswindow address:0x55d5c2a0b3f0"), requests.end());
  EXPECT_NE(std::find(requests.begin(), requests.end(), "dispatch focuswindow address:0x55d5c2b11c20"), requests.end());
}

TEST_F(TargetOnHyprland, AWindowClosedBeforeTheResultGetsNothing) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.targetMode.set("auto");
  ASSERT_TRUE(launchOn(desktop));
  startRecording();
  const std::string labelA = f().target->label();
  hyprland.focus(kAddressB);
  hyprland.close(kAddressA);

  finish(kText);
  ASSERT_NO_FATAL_FAILURE(expectNotReached(labelA));
  runFor(500ms);
  EXPECT_TRUE(typed.empty()) << "nothing typed anywhere";
  EXPECT_EQ(hyprland.active(), kAddressB);
}

}  // namespace
}  // namespace quindle::app
