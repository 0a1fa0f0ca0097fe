/*
 * Captures the window in front of a real X11 test desktop as a dictation target and checks its
 * process, window, title, label and session. The fixture opens the display and builds the
 * terminal, session and window helpers that a capture receives together as one Desktop. Tests put
 * a fixture window or an xterm in front, start a capture and run the virtual loop until the
 * callback delivers the target. The ports of the desktop app are replaced by fixed answers, except
 * for the window title, which is read from the display.
 */
#include "app/targets/DictationTarget.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/targets/desktop/X11Windows.h"
#include "tests/app/DesktopTerminal.h"
#include "tests/app/RealTimeLoop.h"
#include "tests/desktop/support/FixtureProcess.h"

namespace qa = quindle::app;
namespace ts = quindle::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the loop until the callback has come or 5 seconds have passed. An empty result can mean
// that there is no target or that no answer came; the check on calls tells the two apart by
// failing in the second case.
std::optional<qa::DictationTarget> waitForCapture(qa::VirtualScheduler& loop,
                                                  const qa::DictationTarget::Desktop& desktop) {
  std::optional<qa::DictationTarget> got;
  int calls = 0;
  qa::DictationTarget::capture(desktop, [&](std::optional<qa::DictationTarget> target) {
    got = std::move(target);
    ++calls;
  });
  ts::runLoop(loop, 5s, [&] { return calls > 0; });
  EXPECT_EQ(calls, 1);
  return got;
}

// Replaces the window's titles the way another client could have written them.
void setTitles(const qa::X11Connection& c, qa::WindowId window, const std::optional<std::string>& netName,
               const std::optional<std::string>& latin1Name) {
  Display* d = c.display();
  const Atom net = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  // A missing value deletes the property, while an empty string sets it with length 0; the cases
  // below test both.
  if (netName) {
    // Format 8 means single bytes, so the element count is the string's size.
    XChangeProperty(d, window, net, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(netName->data()),
                    static_cast<int>(netName->size()));
  } else {
    XDeleteProperty(d, window, net);
  }
  if (latin1Name) {
    XChangeProperty(d, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1Name->data()), static_cast<int>(latin1Name->size()));
  } else {
    XDeleteProperty(d, window, XA_WM_NAME);
  }
  // Waits until the server has handled the changes, so a capture started afterwards sees the new
  // titles.
  XSync(d, False);
}

// The order of the members matters: the runner takes the loop, the terminals take the runner, and
// the sessions take the folder's path. claude_ comes last, so it is destroyed before the loop,
// runner and sessions it was built with.
class DictationTargetCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
    desktop_ = desktop;
    std::string why;
    display_ = qa::X11Connection::open(desktop.display, why);
    ASSERT_TRUE(display_) << why;
    qa::ClaudeDesktop::Ports ports;
    ports.runningPid = [] { return std::nullopt; };
    ports.frontPid = [] { return std::nullopt; };
    // Looks the title up at the moment of the call, so a window opened after SetUp is found.
    ports.windowTitle = [this](int pid) -> std::optional<std::string> {
      const auto window = qa::AppWindows::focusedWindow(*display_, pid);
      return window ? qa::AppWindows::title(*display_, *window) : std::nullopt;
    };
    // Reading the window's content fails here with a fixed reason, which leaves the window title
    // and the session files as sources. The last test expects this reason in the log.
    ports.readWindow = [](int, const qa::ClaudeDesktop::Titles&) {
      return qa::ClaudeWindowWalk::Result{std::nullopt, "kein Fenster (AX 2)"};
    };
    ports.log = [this](std::string_view line) { log_.emplace_back(line); };
    claude_ = std::make_unique<qa::ClaudeDesktop>(loop_, runner_, sessions_, std::move(ports));
  }

  // By default the test process counts as this application, so fixture windows are foreign to it;
  // passing a fixture's pid turns that fixture into the own application. Each call replaces
  // windows_ and destroys the previous object.
  [[nodiscard]] qa::DictationTarget::Desktop targets(int ownPid = ::getpid()) {
    windows_ = std::make_unique<qa::X11Windows>(*display_);
    return {*windows_, terminals_, *claude_, ownPid};
  }

  void writeSession(const std::string& name, const std::string& json) {
    fs::create_directories(sessionFolder_.path());
    std::ofstream(sessionFolder_ / name) << json;
  }

  std::optional<ts::TestDesktop> desktop_;
  std::unique_ptr<qa::X11Connection> display_;
  std::unique_ptr<qa::X11Windows> windows_;
  ts::PrivateTmux tmux_;
  quindle::testing::TempFolder sessionFolder_{"quindle_sessions"};
  qa::VirtualScheduler loop_;
  qa::CommandRunner runner_{loop_};
  qa::TerminalSessions terminals_{runner_};
  qa::ClaudeSessions sessions_{sessionFolder_.path()};
  std::vector<std::string> log_;
  std::unique_ptr<qa::ClaudeDesktop> claude_;
};

}  // namespace

TEST_F(DictationTargetCapture, AWindowTargetIsNamedByItsApplicationAndTitle) {
  auto fixture = ts::FixtureProcess::start(*desktop_, {"Brief an Anna", "quindle-fixture"});
  ASSERT_TRUE(fixture->activate());
  const qa::WindowId window = std::stoul(fixture->window());

  // This application in front is never a target, and that is known at once.
  int calls = 0;
  // The loop is not run between this call and the check on calls, so the callback has to come from
  // within capture itself.
  qa::DictationTarget::capture(targets(fixture->pid()), [&](auto target) {
    EXPECT_FALSE(target.has_value());
    ++calls;
  });
  EXPECT_EQ(calls, 1);

  auto target = waitForCapture(loop_, targets());
  ASSERT_TRUE(target);
  EXPECT_EQ(target->pid, fixture->pid());
  EXPECT_EQ(target->appName, "quindle-fixture");
  EXPECT_EQ(target->bundleID, "quindle-fixture");
  EXPECT_EQ(target->window, window);
  EXPECT_EQ(target->label(), "quindle-fixture \xC2\xB7 Brief an Anna");
  EXPECT_FALSE(target->termSession || target->browserTab || target->session);

  struct Case {
    const char* name;
    std::optional<std::string> netName;
    std::optional<std::string> latin1Name;
    std::string label;
  };
  // Without a usable title the label is the application's name alone, with no separator. The
  // Latin-1 bytes FC DF become C3 BC C3 9F in UTF-8, each control character becomes one space, and
  // the invalid byte FF becomes the replacement character EF BF BD. Literals are split before the
  // letter e because a hex escape would otherwise take it in as a further digit.
  const Case cases[] = {
      {"empty title", "", std::nullopt, "quindle-fixture"},
      {"no title at all", std::nullopt, std::nullopt, "quindle-fixture"},
      {"Latin-1 WM_NAME", std::nullopt,
       "Gr\xFC\xDF"
       "e",
       "quindle-fixture \xC2\xB7 Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"control characters", "a\tb\nc\x1B", std::nullopt, "quindle-fixture \xC2\xB7 a b c "},
      {"ill-formed UTF-8", "ok\xFF", std::nullopt, "quindle-fixture \xC2\xB7 ok\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setTitles(*display_, window, c.netName, c.latin1Name);
    target = waitForCapture(loop_, targets());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->label(), c.label);
  }
}

TEST_F(DictationTargetCapture, AnXtermIsATerminalTargetWithTmuxAndAWindowTargetWithout) {
  if (ts::findProgram("tmux").empty() || ts::findProgram("xterm").empty()) {
    QUINDLE_FIXTURE_MISSING() << "tmux and xterm are needed (scripts/deps installs them)";
  }
  // The session starts detached with a window named editor, the name that the target's title must
  // show later.
  ASSERT_TRUE(ts::PrivateTmux::tmux({"new-session", "-d", "-s", "alpha", "-n", "editor", "-x", "80", "-y", "20"}));
  const std::string tty = ts::PrivateTmux::tty("alpha");
  {
    auto xterm = ts::Xterm::start(*desktop_, *display_, {"tmux", "attach", "-t", "alpha"}, "tmux term");
    ASSERT_TRUE(xterm);
    // Waits up to 5 seconds, 200 times 25 ms, for the xterm's tmux to attach as a client; until
    // then the session has no client that could link it to this window. A failed query counts as
    // no client yet.
    for (int i = 0; i < 200 && ts::PrivateTmux::tmux({"list-clients"}).value_or("").empty(); ++i) {
      std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(xterm->activate(*desktop_));
    const auto target = waitForCapture(loop_, targets());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->termSession, tty);
    EXPECT_EQ(target->windowTitle, "editor \xC2\xB7 Tab 0");
    EXPECT_EQ(target->window, xterm->window());
    EXPECT_EQ(target->label(), target->appName + " \xC2\xB7 editor \xC2\xB7 Tab 0");
    xterm->end();
  }
  {
    auto xterm = ts::Xterm::start(*desktop_, *display_, {}, "plain shell");
    ASSERT_TRUE(xterm);
    ASSERT_TRUE(xterm->activate(*desktop_));
    const auto target = waitForCapture(loop_, targets());
    ASSERT_TRUE(target);
    // With no tmux in the xterm there is no terminal session, and the target falls back to the
    // window and its own title.
    EXPECT_EQ(target->termSession, std::nullopt);
    EXPECT_EQ(target->window, xterm->window());
    EXPECT_EQ(target->windowTitle, "plain shell");
    xterm->end();
  }
}

// The capture is started, the window is closed, and only then does the loop run to deliver the
// answer. The target must keep the process and the application's name but drop the window and its
// title.
TEST_F(DictationTargetCapture, AWindowThatClosesDuringTheCaptureLeavesATargetWithoutWindow) {
  if (ts::findProgram("xterm").empty()) QUINDLE_FIXTURE_MISSING() << "xterm is needed (scripts/deps installs it)";
  auto xterm = ts::Xterm::start(*desktop_, *display_, {}, "closing");
  ASSERT_TRUE(xterm);
  ASSERT_TRUE(xterm->activate(*desktop_));
  std::optional<qa::DictationTarget> got;
  int calls = 0;
  qa::DictationTarget::capture(targets(), [&](std::optional<qa::DictationTarget> target) {
    got = std::move(target);
    ++calls;
  });
  // The terminal's pane is asked for off the main loop; the window goes before the answer is taken.
  EXPECT_EQ(calls, 0);
  // Read before end(), because the pid is still needed to watch the windows disappear and to check
  // the target.
  const int pid = xterm->pid();
  xterm->end();
  // Waits up to 5 seconds for the server to list no window of this process; otherwise the answer
  // could still find the closing one.
  for (int i = 0; i < 200 && !qa::AppWindows::list(*display_, pid).empty(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(ts::runLoop(loop_, 5s, [&] { return calls > 0; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pid, pid);
  EXPECT_EQ(got->window, std::nullopt);
  EXPECT_EQ(got->windowTitle, std::nullopt);
  EXPECT_EQ(got->label(), got->appName);
}

TEST_F(DictationTargetCapture, TheClaudeAppInFrontGivesItsSessionFromTheWindowTitleOrTheFiles) {
  // Session b was focused later, 7 against 1, so getting a in the first block proves that the
  // window title goes before the files.
  writeSession("local_a.json", R"({"sessionId":"a","title":"Projekt X","lastFocusedAt":1})");
  writeSession("local_b.json", R"({"sessionId":"b","title":"Docs","lastFocusedAt":7})");
  {
    auto fixture = ts::FixtureProcess::start(*desktop_, {"Projekt X  \xE2\x80\x94 Claude Code", "Claude"});
    ASSERT_TRUE(fixture->activate());
    const auto target = waitForCapture(loop_, targets());
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->session);
    EXPECT_EQ(target->session->id, "a");
    EXPECT_EQ(target->bundleID, "com.anthropic.claudefordesktop");
    EXPECT_EQ(target->window, std::nullopt);
    EXPECT_EQ(target->label(), "Claude \xC2\xB7 Projekt X");
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(),
              "claude session in front (window): Projekt X \xC2\xB7 Fenstertitel: Projekt X  \xE2\x80\x94 Claude Code "
              "\xE2\x86\x92 aus dem Fenstertitel");
  }
  {
    // This title names no session, so the choice falls to the files and their highest
    // lastFocusedAt, which is b.
    auto fixture = ts::FixtureProcess::start(*desktop_, {"Claude", "Claude"});
    ASSERT_TRUE(fixture->activate());
    const auto target = waitForCapture(loop_, targets());
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->session);
    EXPECT_EQ(target->session->id, "b") << "the session focused last by the files";
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(),
              "claude session in front NOT readable from window (kein Fenster (AX 2)) \xE2\x86\x92 files say Docs");
  }
}
