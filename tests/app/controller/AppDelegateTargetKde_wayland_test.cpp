// The controller with the windows of a headless KDE (kwin_wayland) behind its delivery ports, read and
// brought back through our KWin script, timed by Qt's loop: a dictation recorded in one window and finished
// while the user is in another goes back into the first, and the user is taken back; a window closed
// meanwhile gets nothing. Plasma 5.27 gives ordinary clients no way to type into native windows (and this
// machine no /dev/uinput), so the windows are XWayland's, which X11 pastes into; the window steps are
// kwin's all the same.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/base/QtScheduler.h"
#include "app/controller/AppDelegate.h"
#include "app/delivery/DesktopPaste.h"
#include "app/delivery/DesktopRefocus.h"
#include "app/delivery/QtClipboard.h"
#include "app/picker/DesktopTargetList.h"
#include "app/targets/ClaudeDesktopPorts.h"
#include "app/targets/CommandRunner.h"
#include "app/targets/KWinWindows.h"
#include "app/targets/TerminalSessions.h"
#include "tests/app/ControllerFakes.h"
#include "tests/app/hud/QtFieldEvents.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

using Phase = AppStatePhase;
using testsupport::FixtureProcess;
using namespace std::chrono_literals;

// The umlaut, the sharp s and the check mark lie outside ASCII, so comparing the fixture's line
// with this text also catches characters lost or re-encoded on the way.
const std::string kText = "Grüße an A ✓";

// Puts real desktop parts behind the controller, while the model, the settings and the field come
// from the base fixture. A test sets its settings and starts its windows, then calls launchOnKde,
// activate, startRecording and finish, in that order.
class TargetOnKde : public fakes::Controller {
 public:
  // One compositor for the program: the Qt application stays a client of its XWayland throughout, and
  // each test brings windows of its own.
  static void SetUpTestSuite() { own = std::make_unique<testsupport::OwnDesktop>("kde"); }
  static void TearDownTestSuite() { own.reset(); }
  static std::unique_ptr<testsupport::OwnDesktop> own;

  // The controller on Qt's loop (an X11 client of XWayland, as the application runs on KDE) with kwin's
  // windows, the X11 paste and the refocusing behind its ports.
  bool launchOnKde(const testsupport::TestDesktop& desktop) {
    // Qt reads the platform and the display when its application object is constructed, so these
    // are set before qtApp().
    setenv("DISPLAY", desktop.display.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing_hud::qtApp();
    qt = std::make_unique<QtScheduler>();
    clipboard = std::make_unique<QtClipboard>([](std::string_view) {});
    // Shared by the open calls below: each returns null on failure, and the reason is then printed
    // from here.
    std::string why;
    display = X11Connection::open(desktop.display, why);
    if (!display) {
      ADD_FAILURE() << why;
      return false;
    }
    // Messages of the paste and the refocusing land in the fixture's logs, which the tests search
    // for expected steps and print when an assertion fails.
    const auto line = [this](std::string_view l) { logs.emplace_back(l); };
    auto bridge =
        platform::desktop::kwin::KWinBridge::open({.bus = desktop.bus, .folder = scripts.path().string()}, why);
    if (!bridge) {
      ADD_FAILURE() << "the KWin script: " << why;
      return false;
    }
    // The bridge moves into the window source, so from here on it lives exactly as long as windows
    // does.
    windows = std::make_unique<KWinWindows>(std::move(bridge));
    runner = std::make_unique<CommandRunner>(*qt);
    terminals = std::make_unique<TerminalSessions>(*runner);
    claude = std::make_unique<ClaudeDesktop>(*qt, *runner, sessions, claudeDesktopPorts(*display));
    x11Paste = DesktopPaste::open(desktop.display, desktop.bus, why, line);
    if (!x11Paste) {
      ADD_FAILURE() << "XWayland cannot paste: " << why;
      return false;
    }
    refocus = DesktopRefocus::open(*qt, desktop.display, desktop.bus, *terminals, *claude, why, line);
    if (!refocus) {
      ADD_FAILURE() << "the desktop cannot bring a place back: " << why;
      return false;
    }
    // Gives the refocusing the same kwin window source that the capture port and the target list
    // read, so that all three speak of the same windows.
    refocus->useWindows(*windows);
    const AppDelegatePorts base = ports();
    // The base fixture's ports are carried over one by one. The scheduler is replaced by Qt's,
    // because the real paste and refocusing depend on a running loop, and the delivery ports start
    // empty to be filled below.
    AppDelegatePorts p{
        .scheduler = *qt,
        .settings = base.settings,
        .defaults = base.defaults,
        .notifications = base.notifications,
        .hud = base.hud,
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
    // Each fill writes into the same delivery ports, so all of them have to run before p is moved
    // into the controller.
    x11Paste->fill(p.delivery);
    refocus->fill(p.delivery);
    targets = std::make_unique<DesktopTargetList>(*qt, desktop.display, *windows, *terminals, *claude);
    targets->fill(p.delivery);
    delegate = std::make_unique<AppDelegate>(std::move(p));
    delegate->applicationDidFinishLaunching();
    // Drops what the launch logged, so that a test finds the messages of its own steps only.
    logs.clear();
    return true;
  }

  // Name and title together make the label the controller shows: "quindle-fixture" and "Ziel A"
  // give "quindle-fixture · Ziel A". The focused field is "line", whose content the tests read
  // back.
  std::unique_ptr<FixtureProcess> fixture(const testsupport::TestDesktop& desktop, const std::string& title) {
    FixtureProcess::Options options(title, "quindle-fixture");
    options.focus = "line";
    return FixtureProcess::start(desktop, options);
  }

  // The capture port answers through a callback, so the target can be set some time after the
  // phase changes; the loop runs until it is there. A failing assertion returns from this helper,
  // not from the calling test.
  void startRecording() {
    model->setPhase(Phase::recording());
    ASSERT_TRUE(runUntil([&] { return f().target != nullptr; })) << ::testing::PrintToString(logs);
  }
  // Plays the model's part at the end of a dictation. The text is on the clipboard before the
  // result phase is set, because that phase starts the delivery, which pastes from the clipboard.
  void finish(const std::string& text) {
    model->setPhase(Phase::transcribing());
    f().countdownEnd.reset();
    clipboard->setText(text);
    model->setPhase(Phase::result(text));
  }

  // Checks the condition before the deadline, so one that already holds returns true without
  // serving the loop. Otherwise Qt's events are processed in passes of at most 10 ms; without them
  // the scheduler's timers would not fire and the controller would stand still.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  // Waits on a condition that is never true, so the whole span passes with the loop served; a
  // plain sleep would hold up the controller's timers as well.
  void runFor(std::chrono::milliseconds span) {
    (void)runUntil([] { return false; }, span);
  }

  // The process of the window kwin gives the focus.
  [[nodiscard]] std::optional<int> focusedPid() const {
    // With no window in front the result is empty, which compares unequal to every process id.
    const auto front = windows->frontmost();
    return front ? std::optional<int>(front->pid) : std::nullopt;
  }
  // Brings the fixture's window to the front as the user would, and waits until kwin says it is there.
  bool activate(const FixtureProcess& fixture) {
    // A fixture that has just started may not be known to kwin yet, so its window is awaited
    // first. The request to activate it is not proof either: success is reported once kwin names
    // its process as the one in front.
    if (!runUntil([&] { return windows->focusedWindow(fixture.pid()).has_value(); })) return false;
    const auto window = windows->focusedWindow(fixture.pid());
    return windows->activate(*window) && runUntil([&] { return focusedPid() == fixture.pid(); });
  }
  [[nodiscard]] std::optional<std::string> lastStatus() const {
    if (model->statuses.empty()) return std::nullopt;
    return model->statuses.back().second;
  }
  // Empty without a target, so it can be called even when the capture failed.
  [[nodiscard]] std::string label() { return f().target ? f().target->label() : std::string(); }

  // Members are destroyed in reverse order. The refocusing and the target list are built on the
  // terminals, the Claude access and the windows, so they stand below them, and the script folder
  // stands above the windows so that it outlives the bridge.
  testing::TempFolder sessionFolder{"target_sessions_kde"};
  ClaudeSessions sessions{sessionFolder.path()};
  testing::TempFolder scripts{"target_kwin_scripts"};
  std::unique_ptr<QtScheduler> qt;
  std::unique_ptr<QtClipboard> clipboard;
  std::unique_ptr<X11Connection> display;
  std::unique_ptr<KWinWindows> windows;
  std::unique_ptr<CommandRunner> runner;
  std::unique_ptr<TerminalSessions> terminals;
  std::unique_ptr<ClaudeDesktop> claude;
  std::unique_ptr<DesktopPaste> x11Paste;
  std::unique_ptr<DesktopRefocus> refocus;
  std::unique_ptr<DesktopTargetList> targets;

 protected:
  // The delegate is inherited and would otherwise outlive every member declared in this class,
  // though its ports hold lambdas and references that reach into them.
  void TearDown() override {
    // The controller's timers live on Qt's loop: it goes before the loop's scheduler.
    delegate.reset();
  }
};

std::unique_ptr<testsupport::OwnDesktop> TargetOnKde::own;

TEST_F(TargetOnKde, TheTextGoesIntoTheCapturedWindowAndTheUserBackToTheOther) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  const testsupport::TestDesktop& desktop = own->desktop();
  // Set before the launch, so that the controller starts with these values. With pressEnter on,
  // the delivery has to end with Return, which the fixture reports.
  settings.targetMode.set("auto");
  settings.pressEnter.set(true);
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOnKde(desktop));
  ASSERT_TRUE(activate(*a));
  startRecording();
  // Kept now, while A is the target, for the messages expected later.
  const std::string labelA = label();
  ASSERT_EQ(f().target->pid, a->pid());
  EXPECT_EQ(labelA, "quindle-fixture · Ziel A");
  // Putting B in front during the recording is what forces the delivery to go to A and come back.
  ASSERT_TRUE(activate(*b));
  const std::string labelB = "quindle-fixture · Ziel B";

  finish(kText);
  // The fixture is asked for 1 ms at a time, since a longer wait would block the loop that the
  // paste is timed by. Return comes after the paste, so once it is reported the text can be
  // checked too.
  ASSERT_TRUE(runUntil([&] { return a->waitForLine("return line", 1ms); }, 15s))
      << ::testing::PrintToString(logs) << ::testing::PrintToString(a->lines());
  EXPECT_EQ(a->text("line"), kText);
  EXPECT_FALSE(b->text("line").has_value()) << "nothing typed into the window the user was in";
  // The way back follows Return, so it needs a wait of its own before the focus is checked.
  ASSERT_TRUE(runUntil([&] { return logged("back in «" + labelB + "»"); }, 5s)) << ::testing::PrintToString(logs);
  EXPECT_EQ(focusedPid(), b->pid());
  EXPECT_EQ(lastStatus(), "eingefügt und Enter gedrückt in " + labelA);

  const std::vector<std::string> order = {
      "target: " + labelA,
      "target «" + labelA + "» not in front (now: " + labelB + ") → going there",
      "result pasted into target «" + labelA + "» + Enter, back to «" + labelB + "»",
      "back in «" + labelB + "»",
  };
  // Presence is asserted before positions are compared, so a missing message stops the test with
  // the log printed. Comparing each entry with the one before it, three pairs for four messages,
  // proves the whole order.
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(logged(order[i])) << order[i] << "\n" << ::testing::PrintToString(logs);
    if (i > 0) {
      EXPECT_LT(position(order[i - 1]), position(order[i])) << order[i];
    }
  }
}

TEST_F(TargetOnKde, AWindowClosedBeforeTheResultGetsNothing) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  const testsupport::TestDesktop& desktop = own->desktop();
  settings.targetMode.set("auto");
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOnKde(desktop));
  ASSERT_TRUE(activate(*a));
  startRecording();
  const std::string labelA = label();
  // B is already in front when A dies, so the focus expected at the end does not depend on what
  // kwin activates after a window closes.
  ASSERT_TRUE(activate(*b));
  // SIGKILL cannot be handled, so the window goes without any farewell from its process.
  ASSERT_EQ(::kill(a->pid(), SIGKILL), 0);
  // Waits at most 100 times 20 ms, two seconds, for the process to be gone; a result sent earlier
  // could still find the window.
  for (int i = 0; i < 100 && !a->ended(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(a->ended());

  finish(kText);
  ASSERT_TRUE(runUntil([&] { return lastStatus() == "Ziel nicht erreicht, nur kopiert"; }))
      << ::testing::PrintToString(logs);
  EXPECT_EQ(field.last().title, "Nicht eingefügt");
  EXPECT_TRUE(logged("target «" + labelA + "» NOT reached, text stays in clipboard"));
  // A paste that came late, after the status was set, would show in B within this time.
  runFor(1500ms);
  EXPECT_FALSE(b->text("line").has_value()) << "nothing typed anywhere";
  EXPECT_EQ(focusedPid(), b->pid());
}

}  // namespace
}  // namespace quindle::app
