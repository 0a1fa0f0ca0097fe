// The controller with the windows of a headless sway behind its delivery ports, timed by Qt's loop: the
// picker lists native Wayland windows with their titles under their processes; a dictation recorded in
// one and finished while the user is in another goes back into the first through the virtual keyboard,
// and the user is taken back; a window closed meanwhile gets nothing.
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
#include "app/delivery/WaylandPaste.h"
#include "app/picker/DesktopTargetList.h"
#include "app/picker/TargetRows.h"
#include "app/targets/ClaudeDesktopPorts.h"
#include "app/targets/CommandRunner.h"
#include "app/targets/NameCollation.h"
#include "app/targets/SwayWindows.h"
#include "app/targets/TerminalSessions.h"
#include "tests/app/ControllerFakes.h"
#include "tests/app/hud/QtFieldEvents.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/SwayTree.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

using Phase = AppStatePhase;
using testsupport::FixtureProcess;
using namespace std::chrono_literals;

// Contains characters that a plain "us" keyboard layout has no keys for, so the test also shows
// that the text arrives whole and not merely as typed ASCII.
const std::string kText = "Grüße an A ✓";

// Joins the base fixture's scripted model, settings and field with sway's windows and a real
// paste. launchOnSway has to come before startRecording and finish, because it creates the
// controller and the clipboard they work on.
class TargetOnSway : public fakes::Controller {
 public:
  // One compositor for the program: the Qt application stays a client of its XWayland throughout, and
  // each test brings windows of its own.
  static void SetUpTestSuite() { own = std::make_unique<testsupport::OwnDesktop>("sway"); }
  // Runs after the last test of the suite, when the windows and connections held by the single
  // tests have already been given up.
  static void TearDownTestSuite() { own.reset(); }
  static std::unique_ptr<testsupport::OwnDesktop> own;

  // The controller on Qt's loop (an X11 client of XWayland, as the application runs on sway) with sway's
  // windows, the Wayland paste and the refocusing behind its ports.
  bool launchOnSway(const testsupport::TestDesktop& desktop) {
    // The variables have to be in place before qtApp(), as Qt chooses its platform and connects
    // when the application is constructed. "xcb" keeps the test program itself an X11 client,
    // although the fixtures are native Wayland windows.
    setenv("DISPLAY", desktop.display.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing_hud::qtApp();
    qt = std::make_unique<QtScheduler>();
    clipboard = std::make_unique<QtClipboard>([](std::string_view) {});
    // Receives the reason from whichever open call fails; the launch then stops with false, and
    // the test's assertion ends it.
    std::string why;
    display = X11Connection::open(desktop.display, why);
    if (!display) {
      ADD_FAILURE() << why;
      return false;
    }
    // The window source, both pastes and the refocusing report through this one function, so their
    // messages stand in logs in the order they happened.
    const auto line = [this](std::string_view l) { logs.emplace_back(l); };
    windows = std::make_unique<SwayWindows>(desktop.swaysock, line);
    runner = std::make_unique<CommandRunner>(*qt);
    terminals = std::make_unique<TerminalSessions>(*runner);
    claude = std::make_unique<ClaudeDesktop>(*qt, *runner, sessions, claudeDesktopPorts(*display));
    // Opened before the Wayland paste, which is handed a plain pointer to it below.
    x11Paste = DesktopPaste::open(desktop.display, desktop.bus, why, line);
    if (!x11Paste) {
      ADD_FAILURE() << "XWayland cannot paste: " << why;
      return false;
    }
    // Ownership of the X11 paste stays with the fixture: get() passes no more than a pointer, so
    // x11Paste has to live as long as paste does.
    paste = WaylandPaste::open(*qt, desktop.wayland, desktop.swaysock, {"us", "", "", ""}, x11Paste.get(), desktop.bus,
                               why, line);
    if (!paste) {
      ADD_FAILURE() << "sway cannot paste: " << why;
      return false;
    }
    refocus = DesktopRefocus::open(*qt, desktop.display, desktop.bus, *terminals, *claude, why, line);
    if (!refocus) {
      ADD_FAILURE() << "the desktop cannot bring a place back: " << why;
      return false;
    }
    // Makes the refocusing work with sway's windows, the same source that captures the target; a
    // native Wayland window cannot be found over the X11 display passed to open.
    refocus->useWindows(*windows);
    const AppDelegatePorts base = ports();
    // Fake ports are taken from the base where the desktop does not matter. Time comes from Qt's
    // scheduler instead, since the delivery runs on real windows and has to wait for them in real
    // time.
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
    // The lambda reaches the windows, terminals and Claude access through this, so the controller
    // holding it must be gone before they are.
    p.delivery.capture = [this](std::function<void(std::optional<DictationTarget>)> done) {
      DictationTarget::capture({*windows, *terminals, *claude, static_cast<int>(::getpid())}, std::move(done));
    };
    // Only the Wayland paste fills the ports here; the X11 paste is reached through the pointer
    // given to it.
    paste->fill(p.delivery);
    refocus->fill(p.delivery);
    targets = std::make_unique<DesktopTargetList>(*qt, desktop.display, *windows, *terminals, *claude);
    targets->fill(p.delivery);
    // Takes the ports by move, so whatever is to be replaced in p.delivery has to be in place by
    // now.
    delegate = std::make_unique<AppDelegate>(std::move(p));
    delegate->applicationDidFinishLaunching();
    // Start-up messages would otherwise mix with those the tests look for.
    logs.clear();
    return true;
  }

  // The wayland option makes this a native client of sway instead of one of XWayland, which is
  // what sends the delivery through the Wayland paste.
  std::unique_ptr<FixtureProcess> fixture(const testsupport::TestDesktop& desktop, const std::string& title) {
    FixtureProcess::Options options(title, "quindle-fixture");
    options.focus = "line";
    options.wayland = true;
    return FixtureProcess::start(desktop, options);
  }

  // Returns once the capture has delivered its target. Until then the user must not be moved to
  // another window, or that window could be captured instead.
  void startRecording() {
    model->setPhase(Phase::recording());
    ASSERT_TRUE(runUntil([&] { return f().target != nullptr; })) << ::testing::PrintToString(logs);
  }
  // Walks the model through the phases at the end of a recording. The clipboard is filled before
  // the result is announced, since the delivery begins with that phase and expects its text there.
  void finish(const std::string& text) {
    model->setPhase(Phase::transcribing());
    f().countdownEnd.reset();
    clipboard->setText(text);
    model->setPhase(Phase::result(text));
  }

  // Keeps Qt's loop turning while it waits, because the scheduler's timers run on it. The
  // condition is tested first on every pass, so one that comes true during the last pass still
  // counts although the limit is over.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  // Lets the given time pass with the loop served, by waiting for something that never happens and
  // ignoring the false that results.
  void runFor(std::chrono::milliseconds span) {
    (void)runUntil([] { return false; }, span);
  }

  // The process of the window sway gives the keyboard focus.
  [[nodiscard]] std::optional<int> focusedPid(const testsupport::TestDesktop& desktop) const {
    // Asks sway through the test support and not through windows, so the check of the focus does
    // not rest on the class that the delivery itself uses.
    const auto view = testsupport::focusedView(desktop);
    return view ? std::optional<int>(view->pid) : std::nullopt;
  }
  // Empty until the model has received a status; comparing an empty result with a text is simply
  // false, so it can be polled from the start.
  [[nodiscard]] std::optional<std::string> lastStatus() const {
    if (model->statuses.empty()) return std::nullopt;
    return model->statuses.back().second;
  }
  [[nodiscard]] std::string label() { return f().target ? f().target->label() : std::string(); }

  // The order is that of construction, and destruction runs backwards through it: paste goes
  // before the X11 paste it points to, and the users of windows, terminals and claude go before
  // those.
  testing::TempFolder sessionFolder{"target_sessions_sway"};
  ClaudeSessions sessions{sessionFolder.path()};
  std::unique_ptr<QtScheduler> qt;
  std::unique_ptr<QtClipboard> clipboard;
  std::unique_ptr<X11Connection> display;
  std::unique_ptr<SwayWindows> windows;
  std::unique_ptr<CommandRunner> runner;
  std::unique_ptr<TerminalSessions> terminals;
  std::unique_ptr<ClaudeDesktop> claude;
  std::unique_ptr<DesktopPaste> x11Paste;
  std::unique_ptr<WaylandPaste> paste;
  std::unique_ptr<DesktopRefocus> refocus;
  std::unique_ptr<DesktopTargetList> targets;

 protected:
  // Members of this class are destroyed before the inherited delegate would be, so it is released
  // here while everything its ports refer to still exists.
  void TearDown() override {
    // The controller's timers live on Qt's loop: it goes before the loop's scheduler.
    delegate.reset();
  }
};

std::unique_ptr<testsupport::OwnDesktop> TargetOnSway::own;

TEST_F(TargetOnSway, ThePickerListsTheWaylandWindowsUnderTheirProcessesWithTheirTitles) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  const testsupport::TestDesktop& desktop = own->desktop();
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  // Needed for the windows, terminals and Claude access it creates; the rows below are built from
  // these directly, without going through the controller.
  ASSERT_TRUE(launchOnSway(desktop));

  DesktopTargetSources sources(*windows, *terminals, sessions, *claude, static_cast<int>(::getpid()));
  const TargetList::Rows apps = TargetRows::appRows(sources, std::nullopt, compareNames);
  // Every window under the application rows, as opening each row shows them.
  std::vector<DictationTarget> shown;
  int fixtureRows = 0;
  for (const TargetList::Row& app : apps) {
    // Rows of another kind have nothing to open and are passed over.
    const auto* branch = std::get_if<TargetList::Branch>(&app.kind);
    if (branch == nullptr) continue;
    if (app.title == "quindle-fixture") ++fixtureRows;
    // The optional tells a loader that has not answered yet from one that answered with no rows,
    // so an application without windows does not run into the time limit.
    std::optional<TargetList::Rows> children;
    branch->loader([&](TargetList::Rows rows) { children = std::move(rows); });
    // A loader may answer later from Qt's loop, so the loop has to run here; children is captured
    // by reference and must stay in scope until then.
    ASSERT_TRUE(runUntil([&] { return children.has_value(); }, 3s)) << app.title;
    for (const TargetList::Row& row : *children) {
      // Leaves carry a target and are collected; a further branch below an application is not
      // opened.
      if (const auto* leaf = std::get_if<TargetList::Leaf>(&row.kind)) shown.push_back(leaf->target);
    }
  }
  // Both fixtures share one name, so a list grouped by name would show a single row here. Two rows
  // prove the grouping by process.
  EXPECT_EQ(fixtureRows, 2) << "one row for each process";
  for (const auto* fixture : {a.get(), b.get()}) {
    const std::string title = fixture == a.get() ? "Ziel A" : "Ziel B";
    SCOPED_TRACE(title);
    // Looked up by process id, so that a wrong title shows up as a failed comparison below and not
    // as a missing row.
    const auto row =
        std::find_if(shown.begin(), shown.end(), [&](const DictationTarget& t) { return t.pid == fixture->pid(); });
    ASSERT_NE(row, shown.end()) << "no row for the window";
    EXPECT_EQ(row->windowTitle, title);
    // Sway's id is a number in the target and text in the fixture, so it is compared as text. A
    // target without a window turns into "0" and fails the comparison without an exception.
    EXPECT_EQ(std::to_string(row->window.value_or(0)), fixture->window()) << "named by sway's container id";
  }
}

TEST_F(TargetOnSway, TheTextGoesIntoTheCapturedWindowAndTheUserBackToTheOther) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  const testsupport::TestDesktop& desktop = own->desktop();
  // Both settings precede the launch, so the controller has them from its first step.
  settings.targetMode.set("auto");
  settings.pressEnter.set(true);
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOnSway(desktop));
  // A has to be in front before the recording starts, as the window in front is what gets
  // captured.
  ASSERT_TRUE(a->activate());
  startRecording();
  const std::string labelA = label();
  ASSERT_EQ(f().target->pid, a->pid());
  EXPECT_EQ(labelA, "quindle-fixture · Ziel A");
  // From here on the target and the user's window differ, which is the case under test.
  ASSERT_TRUE(b->activate());
  const std::string labelB = "quindle-fixture · Ziel B";

  finish(kText);
  // The 1 ms wait inside runUntil hands control back to the loop at once; blocking on the fixture
  // would stop the very delivery it waits for. The 15 seconds cover the change of window, the
  // paste and Return together.
  ASSERT_TRUE(runUntil([&] { return a->waitForLine("return line", 1ms); }, 15s))
      << ::testing::PrintToString(logs) << ::testing::PrintToString(a->lines());
  EXPECT_EQ(a->text("line"), kText);
  EXPECT_FALSE(b->text("line").has_value()) << "nothing typed into the window the user was in";
  // Return reaches A before the user is taken back, so the focus may be checked only after this
  // message.
  ASSERT_TRUE(runUntil([&] { return logged("back in «" + labelB + "»"); }, 5s)) << ::testing::PrintToString(logs);
  EXPECT_EQ(focusedPid(desktop), b->pid());
  EXPECT_EQ(lastStatus(), "eingefügt und Enter gedrückt in " + labelA);

  // With both labels filled in, the second entry reads "target «quindle-fixture · Ziel A» not in
  // front (now: quindle-fixture · Ziel B) → going there".
  const std::vector<std::string> order = {
      "target: " + labelA,
      "target «" + labelA + "» not in front (now: " + labelB + ") → going there",
      "result pasted into target «" + labelA + "» + Enter, back to «" + labelB + "»",
      "back in «" + labelB + "»",
  };
  // The first entry has no predecessor and is checked for presence alone; each later one must also
  // stand behind the entry before it.
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(logged(order[i])) << order[i] << "\n" << ::testing::PrintToString(logs);
    if (i > 0) {
      EXPECT_LT(position(order[i - 1]), position(order[i])) << order[i];
    }
  }
}

TEST_F(TargetOnSway, AWindowClosedBeforeTheResultGetsNothing) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  const testsupport::TestDesktop& desktop = own->desktop();
  settings.targetMode.set("auto");
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOnSway(desktop));
  ASSERT_TRUE(a->activate());
  startRecording();
  // Read while the target is alive, because the message expected at the end still names the closed
  // window.
  const std::string labelA = label();
  // Moves the user off A first, so that closing A does not itself change which window has the
  // focus.
  ASSERT_TRUE(b->activate());
  ASSERT_EQ(::kill(a->pid(), SIGKILL), 0);
  // Gives the process up to two seconds to end, in steps of 20 ms, before the result is sent.
  for (int i = 0; i < 100 && !a->ended(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(a->ended());

  finish(kText);
  // The text is still on the clipboard at this point; what is given up is the paste, and the
  // status has to say so.
  ASSERT_TRUE(runUntil([&] { return lastStatus() == "Ziel nicht erreicht, nur kopiert"; }))
      << ::testing::PrintToString(logs);
  EXPECT_EQ(field.last().title, "Nicht eingefügt");
  EXPECT_TRUE(logged("target «" + labelA + "» NOT reached, text stays in clipboard"));
  // Nothing being typed can be shown only by waiting: a late paste into B would arrive during this
  // time and fail the next check.
  runFor(1500ms);
  EXPECT_FALSE(b->text("line").has_value()) << "nothing typed anywhere";
  EXPECT_EQ(focusedPid(desktop), b->pid());
}

}  // namespace
}  // namespace quindle::app
