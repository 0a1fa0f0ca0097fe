// Bringing a captured place back on the test desktop: the fixture application and a tmux pane in xterm,
// through the real window manager, accessibility bus and XTest.
#include "app/delivery/DesktopRefocus.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/targets/desktop/AppWindows.h"
#include "app/targets/desktop/ClaudeDesktopPorts.h"
#include "app/targets/desktop/X11Windows.h"
#include "platform/desktop/atspi/FocusReader.h"
#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/RawClicks.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DesktopTerminal.h"
#include "tests/app/RealTimeLoop.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/FixtureProcess.h"

namespace qa = quindle::app;
namespace ts = quindle::testsupport;
namespace x11 = quindle::platform::desktop::x11;
using namespace std::chrono_literals;

namespace {

class RefocusOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
    desktop_ = desktop;
    std::string why;
    display_ = qa::X11Connection::open(desktop.display, why);
    ASSERT_TRUE(display_) << why;
    windows_ = std::make_unique<qa::X11Windows>(*display_);
    claude_ = std::make_unique<qa::ClaudeDesktop>(loop_, runner_, sessions_, qa::claudeDesktopPorts(*display_));
    refocus_ = qa::DesktopRefocus::open(loop_, desktop.display, desktop.bus, terminals_, *claude_, why,
                                        [this](std::string_view line) { log_.emplace_back(line); });
    ASSERT_TRUE(refocus_) << why;
    refocus_->fill(ports_);
  }

  std::unique_ptr<ts::FixtureProcess> fixture(const std::string& title, const std::string& focus = "line",
                                              std::optional<std::string> dialog = std::nullopt) {
    ts::FixtureProcess::Options options(title, "quindle-fixture");
    options.focus = focus;
    options.dialog = std::move(dialog);
    return ts::FixtureProcess::start(*desktop_, options);
  }

  // The place in front, as a recording start takes it.
  qa::DictationTarget capture() {
    std::optional<qa::DictationTarget> got;
    ports_.capture = [this](std::function<void(std::optional<qa::DictationTarget>)> done) {
      qa::DictationTarget::capture({*windows_, terminals_, *claude_, static_cast<int>(::getpid())}, std::move(done));
    };
    bool answered = false;
    ports_.capture([&](std::optional<qa::DictationTarget> target) {
      got = std::move(target);
      answered = true;
    });
    EXPECT_TRUE(ts::runLoop(loop_, 5s, [&] { return answered; }));
    EXPECT_TRUE(got) << "nothing captured";
    return got.value_or(qa::DictationTarget{});
  }

  // bringToFront's answer, run on the loop in real time.
  std::optional<bool> bring(const qa::DictationTarget& target) {
    std::optional<bool> got;
    ports_.bringToFront(target, [&](bool ok) { got = ok; });
    ts::runLoop(loop_, 10s, [&] { return got.has_value(); });
    return got;
  }

  [[nodiscard]] std::optional<int> activePid() const {
    const auto active = x11::activeWindow(*display_);
    return active ? x11::windowPid(*display_, *active) : std::nullopt;
  }

  [[nodiscard]] bool logged(const std::string& line) const {
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }

  std::optional<ts::TestDesktop> desktop_;
  std::unique_ptr<qa::X11Connection> display_;
  std::unique_ptr<qa::X11Windows> windows_;
  quindle::testing::TempFolder sessionFolder_{"quindle_sessions"};
  qa::VirtualScheduler loop_;
  qa::CommandRunner runner_{loop_};
  qa::TerminalSessions terminals_{runner_};
  qa::ClaudeSessions sessions_{sessionFolder_.path()};
  std::unique_ptr<qa::ClaudeDesktop> claude_;
  std::vector<std::string> log_;
  std::unique_ptr<qa::DesktopRefocus> refocus_;
  qa::DeliveryPorts ports_;
};

}  // namespace

TEST_F(RefocusOnDesktop, BringsTheFixtureBackWithItsFocusInItsLineEdit) {
  auto a = fixture("Refocus A");
  auto b = fixture("Refocus B");
  ASSERT_TRUE(a->activate());
  const qa::DictationTarget target = capture();
  ASSERT_EQ(target.pid, a->pid());
  ASSERT_TRUE(b->activate());

  std::optional<bool> inFront;
  ports_.checkFrontmost(target, [&](bool yes) { inFront = yes; });
  ts::runLoop(loop_, 3s, [&] { return inFront.has_value(); });
  EXPECT_EQ(inFront, false);

  EXPECT_EQ(bring(target), true);
  EXPECT_EQ(activePid(), a->pid());
  const auto focus = ts::focusedEditableText(*desktop_, a->pid());
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->name, "line");

  inFront.reset();
  ports_.checkFrontmost(target, [&](bool yes) { inFront = yes; });
  ts::runLoop(loop_, 3s, [&] { return inFront.has_value(); });
  EXPECT_EQ(inFront, true);
}

TEST_F(RefocusOnDesktop, AFocusOnTheButtonMovesIntoTheTextAreaAtTheBottom) {
  auto a = fixture("Refocus A", "button");
  auto b = fixture("Refocus B");
  ASSERT_TRUE(a->activate());
  const qa::DictationTarget target = capture();
  ASSERT_TRUE(b->activate());

  EXPECT_EQ(bring(target), true);
  EXPECT_TRUE(logged("cursor: focus set in the input field")) << ::testing::PrintToString(log_);
  const auto focus = ts::focusedEditableText(*desktop_, a->pid());
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->name, "area");
}

TEST_F(RefocusOnDesktop, AModalDialogOverTheWindowIsClickedTwiceAndFails) {
  auto a = fixture("Refocus A", "button", "Refocus question");
  ASSERT_TRUE(a->waitForLine("dialog opened"));
  // The fixture says so as it asks for the dialog; the window manager maps it when it gets to it.
  ASSERT_TRUE(ts::waitForEffect("the dialog «Refocus question» mapped", [&] {
    const std::string ids =
        ts::runOn(*desktop_, {"xdotool", "search", "--onlyvisible", "--name", "^Refocus question$"}).out;
    return ts::Look{!ids.empty(), ids.empty() ? "no visible window of that name" : "window " + ids};
  }));
  auto b = fixture("Refocus B");
  // The captured place is A's main window, as when the dialog opened after the recording started.
  qa::DictationTarget target;
  target.pid = a->pid();
  target.appName = "quindle-fixture";
  target.window = std::stoul(a->window());
  target.windowTitle = "Refocus A";

  std::string why;
  auto clicks = x11::RawClicks::open(qa::X11Connection::open(desktop_->display, why), why);
  ASSERT_TRUE(clicks) << why;
  // A focus not read within the reading's limit (a starved machine) is unknown, and the paste goes ahead
  // on it as the rule says: the answer is true, without a word, and the case never met its dialog. Such a
  // try took at least the settle time and the reading's limit; a true in less read a text field where the
  // dialog has none, which is a fault.
  const auto unread = qa::RefocusTiming{}.settle + quindle::platform::desktop::atspi::FocusReader::kLimit;
  constexpr int kTries = 3;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    ASSERT_TRUE(b->activate());
    (void)clicks->read();
    log_.clear();
    const auto pointerBefore = ts::runOn(*desktop_, {"xdotool", "getmouselocation"}).out;
    const auto start = std::chrono::steady_clock::now();
    const auto brought = bring(target);
    const auto took = std::chrono::steady_clock::now() - start;
    if (brought == true && log_.empty() && took >= unread) {
      std::cout << "try " << attempt << " missed its moment: true after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                << " ms, the focus was not read in time\n";
      continue;
    }
    EXPECT_EQ(brought, false) << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                              << " ms";
    EXPECT_EQ(log_, (std::vector<std::string>{"cursor: input field could not be focused (something stays on top)"}));
    // The clicks reach the X server's event queue after the call returns: gathered until both are in.
    std::size_t seen = 0;
    (void)ts::waitForEffect("two clicks on the dialog", [&] {
      seen += clicks->read().size();
      return ts::Look{seen >= 2, std::to_string(seen) + " clicks"};
    });
    EXPECT_EQ(seen + clicks->read().size(), 2U);
    EXPECT_EQ(ts::runOn(*desktop_, {"xdotool", "getmouselocation"}).out, pointerBefore) << "the pointer is moved back";
    return;
  }
  GTEST_SKIP() << "every try missed its moment: the focus was not read within its limit in " << kTries << " tries";
}

TEST_F(RefocusOnDesktop, AnIconifiedWindowIsRestored) {
  auto a = fixture("Refocus A");
  auto b = fixture("Refocus B");
  ASSERT_TRUE(a->activate());
  const qa::DictationTarget target = capture();
  ASSERT_TRUE(ts::xdotool(*desktop_, {"windowminimize", "--sync", a->window()}));
  ASSERT_TRUE(b->activate());

  EXPECT_EQ(bring(target), true);
  EXPECT_EQ(activePid(), a->pid());
  EXPECT_NE(ts::runOn(*desktop_, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(a->pid())}).out, "");
}

TEST_F(RefocusOnDesktop, AKilledApplicationAnswersFalseAtOnce) {
  auto a = fixture("Refocus A");
  auto b = fixture("Refocus B");
  ASSERT_TRUE(a->activate());
  const qa::DictationTarget target = capture();
  ASSERT_TRUE(b->activate());
  ASSERT_EQ(::kill(a->pid(), SIGKILL), 0);
  for (int i = 0; i < 100 && !a->ended(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(a->ended());

  std::optional<bool> got;
  ports_.bringToFront(target, [&](bool ok) { got = ok; });
  EXPECT_EQ(got, false) << "answered before the loop ran";
  EXPECT_EQ(activePid(), b->pid());
}

TEST_F(RefocusOnDesktop, ATmuxPaneInXtermIsSelectedWhileAnotherPaneAndWindowAreActive) {
  if (ts::findProgram("tmux").empty() || ts::findProgram("xterm").empty()) {
    QUINDLE_FIXTURE_MISSING() << "tmux and xterm are needed (scripts/deps installs them)";
  }
  ts::PrivateTmux tmux;
  ASSERT_TRUE(ts::PrivateTmux::tmux({"new-session", "-d", "-s", "work", "-n", "editor", "-x", "80", "-y", "20"}));
  ASSERT_TRUE(ts::PrivateTmux::tmux({"new-window", "-d", "-t", "work", "-n", "logs"}));
  const std::string editor = ts::PrivateTmux::tty("work:editor");
  const std::string logs = ts::PrivateTmux::tty("work:logs");
  ASSERT_NE(editor, logs);
  auto xterm = ts::Xterm::start(*desktop_, *display_, {"tmux", "attach", "-t", "work:editor"}, "tmux term");
  ASSERT_TRUE(xterm);
  for (int i = 0; i < 200 && ts::PrivateTmux::tmux({"list-clients"}).value_or("").empty(); ++i) {
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(xterm->activate(*desktop_));
  const qa::DictationTarget target = capture();
  ASSERT_EQ(target.termSession, editor);

  ASSERT_TRUE(ts::PrivateTmux::tmux({"select-window", "-t", "work:logs"}));
  auto b = fixture("Refocus B");
  ASSERT_TRUE(b->activate());

  EXPECT_EQ(bring(target), true);
  EXPECT_EQ(activePid(), xterm->pid());
  const auto client = ts::PrivateTmux::tmux({"list-clients", "-F", "#{pane_tty}"});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->substr(0, client->find('\n')), editor);
  xterm->end();
}

TEST_F(RefocusOnDesktop, ReturnToLogsWhetherThePlaceCameBack) {
  auto a = fixture("Refocus A");
  auto b = fixture("Refocus B");
  ASSERT_TRUE(b->activate());
  const qa::DictationTarget target = capture();
  ASSERT_TRUE(a->activate());

  ports_.returnTo(target);
  ts::runLoop(loop_, 1500ms, [&] { return !log_.empty(); });
  EXPECT_EQ(log_, (std::vector<std::string>{"back in \xC2\xAB" + target.label() + "\xC2\xBB"}));
  EXPECT_EQ(activePid(), b->pid());
  EXPECT_EQ(target.label(), "quindle-fixture \xC2\xB7 Refocus B");
}

TEST_F(RefocusOnDesktop, AnApplicationThatDoesNotAnswerTheAccessibilityBusCostsOnlyTheTimeLimits) {
  auto a = fixture("Refocus A");
  auto b = fixture("Refocus B", "button");
  ASSERT_TRUE(a->activate());
  const qa::DictationTarget target = capture();
  ASSERT_TRUE(b->activate());
  ASSERT_EQ(::kill(a->pid(), SIGSTOP), 0);

  // Its focus cannot be read: unknown, and the paste goes ahead.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bring(target), true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(activePid(), a->pid());

  // Its input field cannot be searched: none found, within the search's limit.
  ASSERT_TRUE(b->activate());
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ports_.focusTextField(a->pid()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(logged("cursor: no input field found in the window")) << ::testing::PrintToString(log_);
  ASSERT_EQ(::kill(a->pid(), SIGCONT), 0);
}

TEST_F(RefocusOnDesktop, WithoutAnAccessibilityBusTheFocusIsUnknownAndThePasteGoesAhead) {
  auto a = fixture("Refocus A", "button");
  auto b = fixture("Refocus B");
  ASSERT_TRUE(a->activate());
  const qa::DictationTarget target = capture();
  ASSERT_TRUE(b->activate());
  std::string why;
  auto busless = qa::DesktopRefocus::open(loop_, desktop_->display, "", terminals_, *claude_, why,
                                          [this](std::string_view line) { log_.emplace_back(line); });
  ASSERT_TRUE(busless) << why;
  qa::DeliveryPorts ports;
  busless->fill(ports);

  std::optional<bool> got;
  ports.bringToFront(target, [&](bool ok) { got = ok; });
  ts::runLoop(loop_, 5s, [&] { return got.has_value(); });
  EXPECT_EQ(got, true);
  EXPECT_EQ(activePid(), a->pid());
  EXPECT_TRUE(log_.empty()) << ::testing::PrintToString(log_);
}
