// The controller on a scripted model with a desktop's windows behind its delivery ports, timed by Qt's
// loop, for the tests of a dictation sent back to the window it was recorded in. What every desktop shares
// is here: Qt on the desktop's X display, the terminals, the Claude sessions, the refocusing and the
// controller; the steps of a dictation; and the two stories every desktop with real windows must pass.
// Each desktop's test gives its window source and paste (launchOn), and, where its own differ, how a user
// brings a window to the front (activate) and how the desktop tells which window has the focus
// (focusedPid).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/QtScheduler.h"
#include "app/controller/DictationController.h"
#include "app/delivery/DesktopPaste.h"
#include "app/delivery/DesktopRefocus.h"
#include "app/delivery/QtClipboard.h"
#include "app/picker/DesktopTargetList.h"
#include "app/targets/common/CommandRunner.h"
#include "app/targets/desktop/ClaudeDesktopPorts.h"
#include "app/targets/desktop/WindowSource.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/desktop/x11/X11Connection.h"
#include "tests/app/ControllerFakes.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {

class TargetOnAnyDesktop : public fakes::Controller {
 public:
  using FixtureProcess = testsupport::FixtureProcess;
  using TestDesktop = testsupport::TestDesktop;

  static inline const std::string kText = "Grüße an A ✓";

  // The controller launched with the desktop's windows and paste behind its ports (openDisplay, then
  // `windows`, then launch); false, the failure added, when a part of the desktop cannot be reached.
  virtual bool launchOn(const TestDesktop& desktop) = 0;
  // Brings the fixture's window to the front as the user would.
  virtual bool activate(FixtureProcess& window) { return window.activate(); }
  // The process of the window with the focus, as the desktop itself tells: by default the window source's.
  [[nodiscard]] virtual std::optional<int> focusedPid(const TestDesktop& /*desktop*/) {
    const auto front = windows->frontmost();
    return front ? std::optional<int>(front->pid) : std::nullopt;
  }

  // Qt on the desktop's X display (XWayland's on a Wayland desktop) with its scheduler and clipboard, and
  // an X connection; false, the failure added, when the display does not open.
  bool openDisplay(const TestDesktop& desktop) {
    setenv("DISPLAY", desktop.display.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing_field::qtApp();
    qt = std::make_unique<QtScheduler>();
    clipboard = std::make_unique<QtClipboard>([](std::string_view) {});
    std::string why;
    display = platform::desktop::x11::X11Connection::open(desktop.display, why);
    if (!display) ADD_FAILURE() << why;
    return display != nullptr;
  }

  // The paste into the X display's windows (XWayland's on a Wayland desktop); false, the failure added,
  // when it cannot open.
  bool openX11Paste(const TestDesktop& desktop) {
    std::string why;
    x11Paste = DesktopPaste::open(desktop.display, desktop.bus, why, logLine());
    if (!x11Paste) ADD_FAILURE() << "the X display cannot paste: " << why;
    return x11Paste != nullptr;
  }

  // Where the refocusing brings a window back: through the X display's window manager, or through
  // `windows` (a compositor's own).
  enum class Raise { x11, windowSource };

  // The controller with `windows`, the terminals, the Claude sessions and the refocusing behind its ports,
  // `fill` adding the desktop's own (the paste, the target list); false, the failure added, when the
  // refocusing cannot open.
  bool launch(const TestDesktop& desktop, Raise raise, const std::function<void(DeliveryPorts&)>& fill) {
    runner = std::make_unique<CommandRunner>(*qt);
    terminals = std::make_unique<TerminalSessions>(*runner);
    claude = std::make_unique<ClaudeDesktop>(*qt, *runner, sessions, claudeDesktopPorts(*display));
    std::string why;
    refocus = DesktopRefocus::open(*qt, desktop.display, desktop.bus, *terminals, *claude, why, logLine());
    if (!refocus) {
      ADD_FAILURE() << "the desktop cannot bring a place back: " << why;
      return false;
    }
    if (raise == Raise::windowSource) refocus->useWindows(*windows);
    const DictationControllerPorts base = ports();
    DictationControllerPorts p{
        .scheduler = *qt,
        .settings = base.settings,
        .defaults = base.defaults,
        .notifications = base.notifications,
        .field = base.field,
        .log = base.log,
        .accessibilityTrusted = base.accessibilityTrusted,
        .waitRate = base.waitRate,
        .version = base.version,
        .build = base.build,
        .askOnboarding = base.askOnboarding,
        .setLightAppearance = base.setLightAppearance,
        .makeModel = base.makeModel,
        .makeFileJob = base.makeFileJob,
        .makeMainWindow = base.makeMainWindow,
        .makeStatusItem = {},
        .makeHotKey = {},
        .makePushToTalk = {},
        .x11Missing = false,
        .readClaudeSessions = {},
        .delivery = {},
    };
    p.delivery.setPasteboard = [this](const std::string& text) { clipboard->setText(text); };
    p.delivery.capture = [this](std::function<void(std::optional<DictationTarget>)> done) {
      DictationTarget::capture({*windows, *terminals, *claude, static_cast<int>(::getpid())}, std::move(done));
    };
    refocus->fill(p.delivery);
    fill(p.delivery);
    delegate = std::make_unique<DictationController>(std::move(p));
    delegate->applicationDidFinishLaunching();
    logs.clear();
    return true;
  }

  // The list D opens with the hold key, over the controller's windows.
  void fillTargetList(const TestDesktop& desktop, DeliveryPorts& delivery) {
    targets = std::make_unique<DesktopTargetList>(*qt, desktop.display, *windows, *terminals, *claude);
    targets->fill(delivery);
  }

  [[nodiscard]] DesktopPaste::LogLine logLine() {
    return [this](std::string_view line) { logs.emplace_back(line); };
  }

  // A window of the fixture application titled `title`, its line edit focused.
  std::unique_ptr<FixtureProcess> fixture(const TestDesktop& desktop, const std::string& title) {
    FixtureProcess::Options options(title, "quindle-fixture");
    options.focus = "line";
    options.wayland = waylandFixtures;
    return FixtureProcess::start(desktop, options);
  }

  // The fixture's windows "Ziel A" and "Ziel B", the controller launched, and a recording started with A
  // in front.
  void recordInA(const TestDesktop& desktop, std::unique_ptr<FixtureProcess>& a, std::unique_ptr<FixtureProcess>& b) {
    a = fixture(desktop, "Ziel A");
    b = fixture(desktop, "Ziel B");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(launchOn(desktop));
    ASSERT_TRUE(activate(*a));
    startRecording();
  }

  // A recording starts with the window in front; its place is taken.
  void startRecording() {
    model->setPhase(AppStatePhase::recording());
    ASSERT_TRUE(runUntil([&] { return f().target != nullptr; })) << ::testing::PrintToString(logs);
  }
  // The recording ends and its text arrives, on the clipboard as the model puts it there.
  void finish(const std::string& text) {
    model->setPhase(AppStatePhase::transcribing());
    f().countdownEnd.reset();
    clipboard->setText(text);
    model->setPhase(AppStatePhase::result(text));
  }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  void runFor(std::chrono::milliseconds span) {
    (void)runUntil([] { return false; }, span);
  }

  [[nodiscard]] std::optional<std::string> lastStatus() const {
    if (model->statuses.empty()) return std::nullopt;
    return model->statuses.back().second;
  }
  [[nodiscard]] std::string label() { return f().target ? f().target->label() : std::string(); }

  // The text pasted into `target` with Return while the user was in `user`, and the user taken back: the
  // status, and the log's steps in their order.
  void expectSentBack(const std::string& target, const std::string& user) {
    ASSERT_TRUE(runUntil([&] { return logged("back in «" + user + "»"); }, std::chrono::seconds(15)))
        << ::testing::PrintToString(logs);
    EXPECT_EQ(lastStatus(), "eingefügt und Enter gedrückt in " + target);
    const std::vector<std::string> order = {
        "target: " + target,
        "target «" + target + "» not in front (now: " + user + ") → going there",
        "result pasted into target «" + target + "» + Enter, back to «" + user + "»",
        "back in «" + user + "»",
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
      ASSERT_TRUE(logged(order[i])) << order[i] << "\n" << ::testing::PrintToString(logs);
      if (i > 0) {
        EXPECT_LT(position(order[i - 1]), position(order[i])) << order[i];
      }
    }
  }

  // The result for a target that is gone: it stays on the clipboard, and the status, the field and the log
  // say so.
  void expectNotReached(const std::string& target) {
    ASSERT_TRUE(runUntil([&] { return lastStatus() == "Ziel nicht erreicht, nur kopiert"; }))
        << ::testing::PrintToString(logs);
    EXPECT_EQ(field.last().title, "Nicht eingefügt");
    EXPECT_TRUE(logged("target «" + target + "» NOT reached, text stays in clipboard"));
  }

  // A dictation recorded in A and finished while the user is in B goes into A's line with Return and
  // nowhere else, and the user is taken back to B.
  void expectTheTextInTheCapturedWindowAndTheUserBack(const TestDesktop& desktop) {
    using namespace std::chrono_literals;
    settings.targetMode.set("auto");
    settings.pressEnter.set(true);
    std::unique_ptr<FixtureProcess> a, b;
    ASSERT_NO_FATAL_FAILURE(recordInA(desktop, a, b));
    const std::string labelA = label();
    ASSERT_EQ(f().target->pid, a->pid());
    EXPECT_EQ(labelA, "quindle-fixture · Ziel A");
    ASSERT_TRUE(activate(*b));

    finish(kText);
    ASSERT_TRUE(runUntil([&] { return a->waitForLine("return line", 1ms); }, 15s))
        << ::testing::PrintToString(logs) << ::testing::PrintToString(a->lines());
    EXPECT_EQ(a->text("line"), kText);
    EXPECT_FALSE(b->text("line").has_value()) << "nothing typed into the window the user was in";
    ASSERT_NO_FATAL_FAILURE(expectSentBack(labelA, "quindle-fixture · Ziel B"));
    EXPECT_EQ(focusedPid(desktop), b->pid());
  }

  // A's process ends while the user is in B and before the result: nothing is typed anywhere, the user
  // stays in B, and the text stays on the clipboard.
  void expectNothingForAWindowGoneBeforeTheResult(const TestDesktop& desktop) {
    using namespace std::chrono_literals;
    settings.targetMode.set("auto");
    std::unique_ptr<FixtureProcess> a, b;
    ASSERT_NO_FATAL_FAILURE(recordInA(desktop, a, b));
    const std::string labelA = label();
    ASSERT_TRUE(activate(*b));
    ASSERT_EQ(::kill(a->pid(), SIGKILL), 0);
    for (int i = 0; i < 100 && !a->ended(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(a->ended());

    finish(kText);
    ASSERT_NO_FATAL_FAILURE(expectNotReached(labelA));
    runFor(1500ms);
    EXPECT_FALSE(b->text("line").has_value()) << "nothing typed anywhere";
    EXPECT_EQ(focusedPid(desktop), b->pid());
  }

  testing::TempFolder sessionFolder{"target_sessions"};
  ClaudeSessions sessions{sessionFolder.path()};
  std::unique_ptr<QtScheduler> qt;
  std::unique_ptr<QtClipboard> clipboard;
  std::unique_ptr<platform::desktop::x11::X11Connection> display;
  std::unique_ptr<WindowSource> windows;
  std::unique_ptr<CommandRunner> runner;
  std::unique_ptr<TerminalSessions> terminals;
  std::unique_ptr<ClaudeDesktop> claude;
  std::unique_ptr<DesktopPaste> x11Paste;
  std::unique_ptr<DesktopRefocus> refocus;
  std::unique_ptr<DesktopTargetList> targets;
  // The fixture's windows are native Wayland ones rather than XWayland's.
  bool waylandFixtures = false;

 protected:
  void TearDown() override {
    // The controller's timers live on Qt's loop: it goes before the loop's scheduler.
    delegate.reset();
  }
};

}  // namespace quindle::app
