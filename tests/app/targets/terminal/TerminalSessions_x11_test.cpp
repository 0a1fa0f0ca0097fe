/*
 * Runs the terminal sessions against a real tmux server and a real xterm on the test desktop.
 * Detached sessions supply the panes, an xterm attached to one of them supplies the client, and
 * its process id ties the terminal to that client when the current pane is asked for or another is
 * selected. The callback forms, list and select, answer only while the test drives the loop; the
 * forms ending in Now return their result directly. What a selection did is checked both with tmux
 * itself and through the sessions.
 */
#include "app/targets/terminal/TerminalSessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "tests/app/DesktopTerminal.h"
#include "tests/app/RealTimeLoop.h"

namespace qa = quindle::app;
namespace ts = quindle::testsupport;
using namespace std::chrono_literals;
using qa::Terminals::Found;

namespace {

class TerminalSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
    desktop_ = desktop;
    // Both programs are looked up before the display is opened, so a machine without them is
    // reported as a missing fixture and not as a failed connection.
    if (ts::findProgram("tmux").empty() || ts::findProgram("xterm").empty()) {
      QUINDLE_FIXTURE_MISSING() << "tmux and xterm are needed (scripts/deps installs them)";
    }
    std::string why;
    display_ = qa::X11Connection::open(desktop.display, why);
    ASSERT_TRUE(display_) << why;
  }

  std::optional<ts::TestDesktop> desktop_;
  std::unique_ptr<qa::X11Connection> display_;
  ts::PrivateTmux tmux_;
  // The order of these three matters: members are built from top to bottom, and the runner is
  // given the loop, the sessions the runner.
  qa::VirtualScheduler loop_;
  qa::CommandRunner runner_{loop_};
  qa::TerminalSessions sessions_{runner_};
};

}  // namespace

TEST_F(TerminalSessionsTest, PanesAreListedCurrentAndSelectedThroughTheTerminalsClient) {
  ASSERT_TRUE(ts::PrivateTmux::tmux({"new-session", "-d", "-s", "alpha", "-n", "editor", "-x", "80", "-y", "20"}));
  // The quotes in this window name show that shell or tmux quoting does not alter a name on its
  // way into the list.
  ASSERT_TRUE(
      ts::PrivateTmux::tmux({"new-session", "-d", "-s", "beta", "-n", "it's \"logs\"", "-x", "80", "-y", "20"}));
  const std::string alpha = ts::PrivateTmux::tty("alpha");
  const std::string beta = ts::PrivateTmux::tty("beta");
  ASSERT_FALSE(alpha.empty());
  // The panes are told apart by tty alone from here on, so two equal ttys would make the checks of
  // the selection meaningless.
  ASSERT_NE(alpha, beta);

  // Through the main loop, as the application asks.
  std::optional<std::vector<Found>> listed;
  sessions_.list([&](std::vector<Found> found) { listed = std::move(found); });
  ASSERT_TRUE(ts::runLoop(loop_, 5s, [&] { return listed.has_value(); }));
  // Each name is the window's name followed by its index, which is 0 for the first window of both
  // sessions.
  EXPECT_EQ(*listed, (std::vector<Found>{{alpha, "editor \xC2\xB7 Tab 0"}, {beta, "it's \"logs\" \xC2\xB7 Tab 0"}}));

  auto xterm = ts::Xterm::start(*desktop_, *display_, {"tmux", "attach", "-t", "alpha"}, "tmux term");
  ASSERT_TRUE(xterm);
  // Xterm has started by now, but its tmux may not have attached yet. The wait is bounded at 200
  // rounds of 25 ms, about five seconds, and a failed query counts as no client yet.
  for (int i = 0; i < 200 && ts::PrivateTmux::tmux({"list-clients"}).value_or("").empty(); ++i) {
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(xterm->activate(*desktop_));

  EXPECT_EQ(sessions_.currentNow(xterm->pid()), (Found{alpha, "editor \xC2\xB7 Tab 0"}));
  // A process beside the terminal: no client runs under it.
  auto stranger = quindle::platform::process::ChildProcess::spawn("/bin/sleep", {"30"});
  EXPECT_EQ(sessions_.currentNow(stranger.pid()), std::nullopt);

  // The selection runs three tmux commands within its two seconds (kSelectLimit), and gives up when they take
  // longer, as they may on a starved machine: such a try missed its moment and is made again. One that fails
  // before its time is up is a fault.
  std::optional<bool> selected;
  for (int attempt = 1; attempt <= 4 && !selected.value_or(false); ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    // Without the reset, the answer of the try before would end the wait below at once.
    selected.reset();
    const auto asked = std::chrono::steady_clock::now();
    sessions_.select(xterm->pid(), beta, [&](bool ok) { selected = ok; });
    ASSERT_TRUE(ts::runLoop(loop_, 60s, [&] { return selected.has_value(); }));
    if (!*selected) {
      // A refusal is forgiven only if the whole limit had passed since the request; an earlier one
      // ends the test here.
      ASSERT_GE(std::chrono::steady_clock::now() - asked, qa::TerminalSessions::kSelectLimit)
          << "the selection failed before its time was up";
    }
  }
  // Four tries that all ran out of time leave false here, so the test still fails on a machine
  // that never manages it.
  EXPECT_TRUE(*selected);
  const auto client = ts::PrivateTmux::tmux({"list-clients", "-F", "#{client_name}"});
  ASSERT_TRUE(client);
  // The client was attached to alpha and the chosen pane belongs to beta, so a selection has to
  // move the client to another session and not just change the pane within its own.
  EXPECT_EQ(ts::PrivateTmux::tmux({"display", "-p", "-c", *client, "#{pane_tty}"}), beta);
  EXPECT_EQ(sessions_.currentNow(xterm->pid())->id, beta);

  // A tty that matches no pane is refused, whatever characters it holds. The third would end a
  // quoted argument and add a kill-server command if it were pasted into a command line as it
  // stands; the has-session check further down shows that the server still runs.
  for (const char* tty : {"/dev/pts/999", "", "\"; kill-server; \"", "/dev/pts/1 'x'"}) {
    SCOPED_TRACE(tty);
    EXPECT_FALSE(sessions_.selectNow(xterm->pid(), tty));
  }
  EXPECT_FALSE(sessions_.selectNow(stranger.pid(), alpha)) << "no client of that terminal";
  EXPECT_TRUE(ts::PrivateTmux::tmux({"has-session", "-t", "alpha"})) << "the server survived the odd ttys";
  xterm->end();
}

TEST_F(TerminalSessionsTest, PanesRunningClaudeCodeAreListedWithoutTheSuffix) {
  // With no input, cat just waits, which keeps each pane open and leaves its title to the
  // select-pane calls below.
  ASSERT_TRUE(ts::PrivateTmux::tmux({"new-session", "-d", "-s", "alpha", "cat"}));
  ASSERT_TRUE(ts::PrivateTmux::tmux({"new-window", "-t", "alpha", "cat"}));
  ASSERT_TRUE(ts::PrivateTmux::tmux({"new-window", "-t", "alpha", "cat"}));
  const std::string first = ts::PrivateTmux::tty("alpha:0");
  const std::string third = ts::PrivateTmux::tty("alpha:2");
  const std::string longName(70, 'n');
  ASSERT_TRUE(ts::PrivateTmux::tmux({"select-pane", "-t", "alpha:0", "-T", "Projekt X - Claude Code"}));
  ASSERT_TRUE(ts::PrivateTmux::tmux({"select-pane", "-t", "alpha:1", "-T", "vim notes.txt"}));
  // The suffix is recognised after an em dash (the three escaped bytes) as well as after the plain
  // hyphen of the first pane. The 70 letters left over are then cut to 60.
  ASSERT_TRUE(ts::PrivateTmux::tmux({"select-pane", "-t", "alpha:2", "-T", longName + " \xE2\x80\x94 Claude Code"}));
  // The middle pane has no such suffix and is left out; the others keep their window order.
  EXPECT_EQ(sessions_.claudePanesNow(), (std::vector<Found>{{first, "Projekt X"}, {third, std::string(60, 'n')}}));
}

TEST_F(TerminalSessionsTest, WithoutAServerNothingIsFound) {
  // This xterm runs no tmux and the test creates no session, so every query has to come back empty
  // instead of failing or waiting.
  auto xterm = ts::Xterm::start(*desktop_, *display_, {}, "plain");
  ASSERT_TRUE(xterm);
  EXPECT_TRUE(sessions_.listNow().empty());
  EXPECT_EQ(sessions_.currentNow(xterm->pid()), std::nullopt);
  EXPECT_FALSE(sessions_.selectNow(xterm->pid(), "/dev/pts/0"));
  EXPECT_TRUE(sessions_.claudePanesNow().empty());
  xterm->end();
}
