// The controller on a scripted model with the real desktop behind its delivery ports, timed by Qt's loop:
// a dictation recorded in one fixture window and finished while the user is in another goes back into the
// first, with Return, and the user is taken back; a window that died meanwhile gets nothing; the away
// watch notices the user leaving and coming back, also while a menu is open; the band's away row takes the
// user back to the target or makes the window in front the target; and D with the hold key opens the
// target list, where another window can be picked.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>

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
#include "app/targets/TerminalSessions.h"
#include "app/targets/X11Windows.h"
#include "platform/desktop/x11/Ewmh.h"
#include "tests/app/ControllerFakes.h"
#include "tests/app/hud/QtFieldEvents.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

using Phase = AppStatePhase;
using testsupport::FixtureProcess;
using namespace std::chrono_literals;
namespace x11 = platform::desktop::x11;

// Mixes ASCII with an umlaut, a sharp s and a check mark, so equality in the fixture's line proves
// that the encoding survived the clipboard and the paste.
const std::string kText = "Grüße an A ✓";

// Uses the X11 desktop that each test obtains for itself, with no compositor shared by the suite.
// Model, settings and field come from the base fixture; launchOnDesktop builds the rest and must
// succeed before a recording is started.
class TargetOnDesktop : public fakes::Controller {
 public:
  // The controller on Qt's loop with the desktop's capture, paste and refocusing behind its ports.
  bool launchOnDesktop(const testsupport::TestDesktop& desktop) {
    // Has to happen before qtApp(), because Qt picks its platform plugin and its display on
    // construction. The bus address is set along with them, so the program talks to the test
    // desktop's bus.
    setenv("DISPLAY", desktop.display.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing_hud::qtApp();
    qt = std::make_unique<QtScheduler>();
    clipboard = std::make_unique<QtClipboard>([](std::string_view) {});
    std::string why;
    // This connection serves the window source, the Claude access and activePid(); the paste, the
    // refocusing and the target list are given the display's name instead.
    display = X11Connection::open(desktop.display, why);
    if (!display) {
      ADD_FAILURE() << why;
      return false;
    }
    windows = std::make_unique<X11Windows>(*display);
    const auto line = [this](std::string_view l) { logs.emplace_back(l); };
    runner = std::make_unique<CommandRunner>(*qt);
    terminals = std::make_unique<TerminalSessions>(*runner);
    claude = std::make_unique<ClaudeDesktop>(*qt, *runner, sessions, claudeDesktopPorts(*display));
    // Null means that this desktop offers no way to paste. The launch then ends early, before a
    // controller exists that could run into it.
    paste = DesktopPaste::open(desktop.display, desktop.bus, why, line);
    if (!paste) {
      ADD_FAILURE() << "the desktop cannot paste: " << why;
      return false;
    }
    refocus = DesktopRefocus::open(*qt, desktop.display, desktop.bus, *terminals, *claude, why, line);
    if (!refocus) {
      ADD_FAILURE() << "the desktop cannot bring a place back: " << why;
      return false;
    }
    const AppDelegatePorts base = ports();
    // Everything the desktop plays no part in stays with the base fixture's fakes. The hot key and
    // push-to-talk factories are left empty, so a test calls the controller directly where a key
    // would be pressed.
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
    // Reads the window in front at the moment of the call and passes the target on through done,
    // possibly later; startRecording waits for that.
    p.delivery.capture = [this](std::function<void(std::optional<DictationTarget>)> done) {
      DictationTarget::capture({*windows, *terminals, *claude, static_cast<int>(::getpid())}, std::move(done));
    };
    paste->fill(p.delivery);
    refocus->fill(p.delivery);
    targets = std::make_unique<DesktopTargetList>(*qt, desktop.display, *windows, *terminals, *claude);
    // Has to come before the counting wrapper, which takes over the checkFrontmost port as it
    // stands at that point and forwards to it.
    targets->fill(p.delivery);
    // Counted, to see the away watch tick.
    p.delivery.checkFrontmost = [this, check = p.delivery.checkFrontmost](const DictationTarget& target,
                                                                          std::function<void(bool)> done) {
      // Counts the question and not its answer, so a check still under way is included.
      ++frontChecks;
      check(target, std::move(done));
    };
    delegate = std::make_unique<AppDelegate>(std::move(p));
    delegate->applicationDidFinishLaunching();
    // Leaves the logs empty for the test, so that the positions compared later belong to its own
    // steps.
    logs.clear();
    return true;
  }

  // The label of a window is its name and title joined, as in "quindle-fixture · Ziel B". With the
  // field "line" focused, a paste into the window lands where text("line") reads it.
  std::unique_ptr<FixtureProcess> fixture(const testsupport::TestDesktop& desktop, const std::string& title) {
    FixtureProcess::Options options(title, "quindle-fixture");
    options.focus = "line";
    return FixtureProcess::start(desktop, options);
  }

  // A recording starts with `at` in front; its place is taken.
  void startRecording() {
    // The phase change triggers the capture, whose answer arrives through the loop. Waiting for
    // the target makes sure that the caller can move the user away without changing what was
    // captured.
    model->setPhase(Phase::recording());
    ASSERT_TRUE(runUntil([&] { return f().target != nullptr; })) << ::testing::PrintToString(logs);
  }
  // The recording ends and its text arrives, on the clipboard as the model puts it there.
  void finish(const std::string& text) {
    // The order matters: the text must be on the clipboard when the result phase starts the
    // delivery, otherwise older content would be pasted.
    model->setPhase(Phase::transcribing());
    f().countdownEnd.reset();
    clipboard->setText(text);
    model->setPhase(Phase::result(text));
  }

  // Polls the condition between short passes of Qt's event loop, on which the timers of the
  // controller and the paste depend. The steady clock keeps the limit independent of changes to
  // the system time.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  // Spends the full span serving events, for checks that something does not happen.
  void runFor(std::chrono::milliseconds span) {
    (void)runUntil([] { return false; }, span);
  }

  [[nodiscard]] std::optional<int> activePid() const {
    // Two lookups, either of which can come back empty: there may be no active window, and a
    // window need not state its process. Both cases give an empty result.
    const auto active = x11::activeWindow(*display);
    return active ? x11::windowPid(*display, *active) : std::nullopt;
  }
  // The status text is the second half of the latest entry; before the first one there is nothing
  // to return.
  [[nodiscard]] std::optional<std::string> lastStatus() const {
    if (model->statuses.empty()) return std::nullopt;
    return model->statuses.back().second;
  }
  // Gives an empty text when no target is set, instead of following a null pointer.
  [[nodiscard]] std::string label() { return f().target ? f().target->label() : std::string(); }

  // Declared so that each object stands below those it refers to, and is therefore destroyed
  // before them: the target list and the refocusing first, the scheduler and the session folder
  // near the end.
  testing::TempFolder sessionFolder{"target_sessions"};
  ClaudeSessions sessions{sessionFolder.path()};
  std::unique_ptr<QtScheduler> qt;
  std::unique_ptr<QtClipboard> clipboard;
  std::unique_ptr<X11Connection> display;
  std::unique_ptr<X11Windows> windows;
  std::unique_ptr<CommandRunner> runner;
  std::unique_ptr<TerminalSessions> terminals;
  std::unique_ptr<ClaudeDesktop> claude;
  std::unique_ptr<DesktopPaste> paste;
  std::unique_ptr<DesktopRefocus> refocus;
  std::unique_ptr<DesktopTargetList> targets;
  // Raised by the wrapper around checkFrontmost. Tests compare two readings, since the absolute
  // number depends on how long the recording has been going on.
  int frontChecks = 0;

 protected:
  // The inherited delegate would be destroyed last of all, after the scheduler and the windows its
  // ports use, so it is let go by hand.
  void TearDown() override {
    // The controller's timers live on Qt's loop: it goes before the loop's scheduler.
    delegate.reset();
  }
};

TEST_F(TargetOnDesktop, TheTextGoesIntoTheCapturedWindowAndTheUserBackToTheOther) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  // Set ahead of the launch. Return is asked for here, and the messages and the status expected
  // below mention it for that reason.
  settings.targetMode.set("auto");
  settings.pressEnter.set(true);
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOnDesktop(desktop));
  ASSERT_TRUE(a->activate());
  startRecording();
  // Stored, because every expected message needs A's name while B is the window in front.
  const std::string labelA = label();
  ASSERT_EQ(f().target->pid, a->pid());
  ASSERT_TRUE(b->activate());
  const std::string labelB = "quindle-fixture · Ziel B";

  finish(kText);
  // Return is the last thing A receives, so its arrival also marks the end of the paste. The inner
  // wait of 1 ms keeps the loop running between two looks at the fixture.
  ASSERT_TRUE(runUntil([&] { return a->waitForLine("return line", 1ms); }, 15s))
      << ::testing::PrintToString(logs) << ::testing::PrintToString(a->lines());
  EXPECT_EQ(a->text("line"), kText);
  EXPECT_FALSE(b->text("line").has_value()) << "nothing typed into the window the user was in";
  // The return to B is a separate step after Return and is awaited by its message; checked any
  // earlier, A could still be active.
  ASSERT_TRUE(runUntil([&] { return logged("back in «" + labelB + "»"); }, 5s)) << ::testing::PrintToString(logs);
  EXPECT_EQ(activePid(), b->pid());
  EXPECT_EQ(lastStatus(), "eingefügt und Enter gedrückt in " + labelA);

  const std::vector<std::string> order = {
      "target: " + labelA,
      "target «" + labelA + "» not in front (now: " + labelB + ") → going there",
      "result pasted into target «" + labelA + "» + Enter, back to «" + labelB + "»",
      "back in «" + labelB + "»",
  };
  // Stops at the first message that is missing, as its position would mean nothing, and otherwise
  // requires strictly rising positions.
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(logged(order[i])) << order[i] << "\n" << ::testing::PrintToString(logs);
    if (i > 0) {
      EXPECT_LT(position(order[i - 1]), position(order[i])) << order[i];
    }
  }
}

TEST_F(TargetOnDesktop, AWindowThatDiedBeforeTheResultGetsNothing) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.targetMode.set("auto");
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOnDesktop(desktop));
  ASSERT_TRUE(a->activate());
  startRecording();
  const std::string labelA = label();
  // The user is in B before A is killed, so B being active at the end shows that the failed
  // delivery moved nothing.
  ASSERT_TRUE(b->activate());
  ASSERT_EQ(::kill(a->pid(), SIGKILL), 0);
  // Allows two seconds, 100 rounds of 20 ms, for the process to disappear; the target has to be
  // dead before the result arrives.
  for (int i = 0; i < 100 && !a->ended(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(a->ended());

  finish(kText);
  // Compares an optional with a text, which is false while no status exists, so polling may begin
  // before the first one.
  ASSERT_TRUE(runUntil([&] { return lastStatus() == "Ziel nicht erreicht, nur kopiert"; }))
      << ::testing::PrintToString(logs);
  EXPECT_EQ(field.last().title, "Nicht eingefügt");
  EXPECT_TRUE(logged("target «" + labelA + "» NOT reached, text stays in clipboard"));
  // Stays on for 1.5 seconds after the refusal, so that a delayed paste or change of window would
  // be caught by the checks that follow.
  runFor(1500ms);
  EXPECT_FALSE(b->text("line").has_value()) << "nothing typed anywhere";
  EXPECT_EQ(activePid(), b->pid());
}

TEST_F(TargetOnDesktop, TheAwayWatchSeesTheUserLeaveAndComeBackAlsoWhileAMenuIsOpen) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.targetMode.set("auto");
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOnDesktop(desktop));
  ASSERT_TRUE(a->activate());
  startRecording();
  // Built while the target is A, since the message names the window that was left and not the one
  // the user went to.
  const std::string left = "user left the target «" + label() + "» → hint shown";
  const std::string back = "user is back at the target (or nothing pending)";

  ASSERT_TRUE(b->activate());
  // The watch looks at intervals, so leaving is noticed some time after the change of window; the
  // same holds for coming back.
  ASSERT_TRUE(runUntil([&] { return logged(left); }, 5s)) << ::testing::PrintToString(logs);
  ASSERT_TRUE(a->activate());
  ASSERT_TRUE(runUntil([&] { return logged(back); }, 5s)) << ::testing::PrintToString(logs);

  // A menu runs a loop of its own: the watch goes on ticking in it and still sees the user leave.
  logs.clear();
  // The logs were emptied just before, so the message found at the end must come from the second
  // departure, and the count starts from here for the same reason.
  const int before = frontChecks;
  QMenu menu;
  menu.addAction("Eins");
  menu.addAction("Zwei");
  // Both timers have to be set before exec(), which does not return until the menu closes. B comes
  // to the front at 300 ms and the menu closes at 3500 ms, leaving 3.2 seconds for the watch to
  // notice.
  QTimer::singleShot(300, &menu, [&] { (void)b->activate(); });
  QTimer::singleShot(3500, &menu, [&] { menu.close(); });
  menu.exec(QPoint(10, 10));
  // Ticks before the menu are taken off. Two or more show that the watch is repeated inside the
  // menu's loop and did not merely finish one check already begun.
  EXPECT_GE(frontChecks - before, 2) << "ticks while the menu was open";
  EXPECT_TRUE(logged(left)) << ::testing::PrintToString(logs);
}

TEST_F(TargetOnDesktop, DWithTheHoldKeyOpensTheListWhereAnotherWindowIsPicked) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.targetMode.set("auto");
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOnDesktop(desktop));
  ASSERT_TRUE(a->activate());
  startRecording();

  delegate->toggleKey(2);  // D, pressed with the hold key
  // A reference to the live list, so isOpen() and columns() below follow what the controller does
  // to it.
  TargetList& list = targets->list();
  ASSERT_TRUE(runUntil([&] { return list.isOpen(); }, 3s));
  EXPECT_EQ(list.header(), "Wohin soll dieser Text?");
  // If the list took the focus, A would no longer be the active window and the list itself would
  // look like the user leaving.
  EXPECT_EQ(activePid(), a->pid()) << "the list takes no focus";

  // B's window, under one of the application rows.
  bool picked = false;
  // Copied, because activating a row changes the list's columns while this loop is still walking
  // through the rows.
  const TargetList::Rows apps = list.columns()[0].rows;
  for (const TargetList::Row& app : apps) {
    if (!app.isBranch() || picked) continue;
    list.activate(0, app);
    // The second column appears and is filled separately, so both are awaited. An application that
    // does not load within 3 seconds is passed over, and the search goes on with the next one.
    if (!runUntil([&] { return list.columns().size() > 1 && !list.columns()[1].loading; }, 3s)) continue;
    const TargetList::Rows windows = list.columns()[1].rows;
    for (const TargetList::Row& window : windows) {
      const auto* leaf = std::get_if<TargetList::Leaf>(&window.kind);
      // Matched by process id, because both fixtures carry the same application name and would
      // look alike in the first column.
      if (leaf == nullptr || leaf->target.pid != b->pid()) continue;
      list.activate(1, window);
      picked = true;
      break;
    }
  }
  ASSERT_TRUE(picked) << "no row for B";
  // Picking a window closes the list and settles the target of the dictation in progress, without
  // moving the user there.
  EXPECT_FALSE(list.isOpen());
  ASSERT_NE(f().target, nullptr);
  EXPECT_EQ(f().target->pid, b->pid());
  EXPECT_TRUE(logged("target picked for the current dictation: " + f().target->label()))
      << ::testing::PrintToString(logs);
  EXPECT_EQ(f().pickerSlot, std::nullopt);
}

TEST_F(TargetOnDesktop, TheBandTakesTheUserBackToTheTargetOrMakesTheWindowInFrontIt) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.targetMode.set("auto");
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOnDesktop(desktop));
  ASSERT_TRUE(a->activate());
  startRecording();
  const std::string labelA = label();
  ASSERT_EQ(f().target->pid, a->pid());
  const std::string left = "user left the target «" + labelA + "» → hint shown";
  const std::string labelB = "quindle-fixture · Ziel B";

  ASSERT_TRUE(b->activate());
  // The band's two actions apply to a user who is away, so each is used only after the watch has
  // logged the departure.
  ASSERT_TRUE(runUntil([&] { return logged(left); }, 5s)) << ::testing::PrintToString(logs);
  delegate->fieldBand().goBack();
  ASSERT_TRUE(runUntil([&] { return activePid() == a->pid(); }, 5s)) << ::testing::PrintToString(logs);
  EXPECT_TRUE(logged("hint: back to «" + labelA + "»"));
  // The hint is cleared by the next tick of the watch and not by the change of window itself,
  // which is why A can be active for a moment while awayFrom is still set.
  ASSERT_TRUE(runUntil([&] { return f().awayFrom == nullptr; }, 5s)) << "the away watch sees A in front again";
  EXPECT_EQ(f().target->pid, a->pid());

  // Without this, the message of the first departure would satisfy the wait below at once, before
  // the second had been noticed.
  logs.clear();
  ASSERT_TRUE(b->activate());
  ASSERT_TRUE(runUntil([&] { return logged(left); }, 5s)) << ::testing::PrintToString(logs);
  delegate->fieldBand().takeHere();
  // Names the old target and then the new one, here "quindle-fixture · Ziel A" → "quindle-fixture
  // · Ziel B".
  const std::string moved = "hint: target of the current dictation «" + labelA + "» → «" + labelB + "»";
  // The window in front is determined through a callback, so the new target is read only after the
  // move has been logged.
  ASSERT_TRUE(runUntil([&] { return logged(moved); }, 5s)) << ::testing::PrintToString(logs);
  ASSERT_NE(f().target, nullptr);
  EXPECT_EQ(f().target->pid, b->pid());
  EXPECT_EQ(label(), labelB);
  // With B as the target the user is no longer away from it, so the hint has to be gone along with
  // the move.
  EXPECT_EQ(f().awayFrom, nullptr);
  EXPECT_EQ(activePid(), b->pid()) << "take-here moves nothing on the desktop";
}

}  // namespace
}  // namespace quindle::app
