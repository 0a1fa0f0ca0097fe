/*
 * Window queries against a real X display, with two xterms and a fixture window as the processes
 * to find. One xterm is titled as a Claude Code terminal, the other is plain, so the same lists
 * show what is picked out and what is left alone. The plain xterm is then activated and finally
 * ended, to check focus and a window that has vanished. The steps build on each other and their
 * order matters.
 */
#include "app/targets/desktop/AppWindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/DesktopTerminal.h"
#include "tests/desktop/support/FixtureProcess.h"

namespace qa = quindle::app;
namespace ts = quindle::testsupport;

TEST(AppWindowsOnTheDesktop, WindowsOfAProcessTheirFocusAndTerminalsRunningClaudeCode) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  if (ts::findProgram("xterm").empty()) QUINDLE_FIXTURE_MISSING() << "xterm is needed (scripts/deps installs it)";
  std::string why;
  const auto display = qa::X11Connection::open(desktop.display, why);
  ASSERT_TRUE(display) << why;

  auto claude = ts::Xterm::start(desktop, *display, {}, "Projekt Y - Claude Code");
  auto plain = ts::Xterm::start(desktop, *display, {}, "vim notes.txt");
  auto fixture = ts::FixtureProcess::start(desktop, {"Brief", "quindle-fixture"});
  ASSERT_TRUE(claude && plain);

  const auto listed = qa::AppWindows::claudeTerminalWindows(*display);
  // The suffix " - Claude Code" marks the terminal and is cut off, which leaves "Projekt Y".
  EXPECT_EQ(listed, (std::vector<qa::AppWindows::Win>{{claude->window(), "Projekt Y"}}))
      << "a window that is no terminal does not count, whatever its title";

  EXPECT_EQ(qa::AppWindows::list(*display, plain->pid()),
            (std::vector<qa::AppWindows::Win>{{plain->window(), "vim notes.txt"}}));
  // The active window when it is the process's own, else its topmost one.
  ASSERT_TRUE(plain->activate(desktop));
  EXPECT_EQ(qa::AppWindows::focusedWindow(*display, plain->pid()), plain->window());
  // The other xterm is active, so this answer comes from the stacking order.
  EXPECT_EQ(qa::AppWindows::focusedWindow(*display, claude->pid()), claude->window());
  const auto front = qa::AppWindows::frontmost(*display);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, plain->pid());
  EXPECT_EQ(front->window, plain->window());
  EXPECT_FALSE(front->appName.empty());

  // Kept before the xterm ends, to ask for the title of a window that no longer exists.
  const qa::WindowId gone = plain->window();
  plain->end();
  // The window disappears some time after its process, so it is polled for up to 200 x 25 ms, 5 s.
  for (int i = 0; i < 200 && !qa::AppWindows::list(*display, plain->pid()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(qa::AppWindows::title(*display, gone), std::nullopt) << "a window that is gone has no title";
  EXPECT_TRUE(qa::AppWindows::list(*display, plain->pid()).empty());
  claude->end();
}
