/*
 * Checks on a live X11 display which processes RunningApps::list reports and which picker rows
 * TargetRows::appRows builds from them. Two fixture windows and an xterm are started; the pid of
 * one fixture is passed as the application's own, and the others are looked up by pid. The same
 * display and pid then feed a stub of TargetSources without sessions or panes, so the rows rest on
 * the real applications and windows alone.
 */
#include "app/targets/desktop/RunningApps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/picker/TargetRows.h"
#include "app/targets/common/NameCollation.h"
#include "tests/app/DesktopTerminal.h"
#include "tests/desktop/support/FixtureProcess.h"

namespace qa = quindle::app;
namespace ts = quindle::testsupport;

namespace {

// Returns a pointer into the caller's vector, valid only while that vector lives unchanged, or
// nullptr when no entry has the pid.
const qa::RunningApp* byPid(const std::vector<qa::RunningApp>& apps, int pid) {
  const auto it = std::find_if(apps.begin(), apps.end(), [&](const qa::RunningApp& a) { return a.pid == pid; });
  return it != apps.end() ? &*it : nullptr;
}

}  // namespace

// The second fixture stands in for this application, since the test process opens no window of its
// own that could be left out.
TEST(RunningAppsOnTheDesktop, ListsTheApplicationsWithNamesAndIconsButNotOurs) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  if (ts::findProgram("xterm").empty()) QUINDLE_FIXTURE_MISSING() << "xterm is needed (scripts/deps installs it)";
  std::string why;
  const auto display = qa::X11Connection::open(desktop.display, why);
  ASSERT_TRUE(display) << why;

  auto fixture = ts::FixtureProcess::start(desktop, {"Brief", "quindle-fixture"});
  auto xterm = ts::Xterm::start(desktop, *display, {}, "Shell");
  auto ours = ts::FixtureProcess::start(desktop, {"Eigenes", "quindle-own"});
  ASSERT_TRUE(xterm);

  const auto apps = qa::RunningApps::list(*display, ours->pid());
  EXPECT_EQ(byPid(apps, ours->pid()), nullptr) << "this application's own windows are never listed";

  const auto* fixtureApp = byPid(apps, fixture->pid());
  ASSERT_NE(fixtureApp, nullptr);
  EXPECT_EQ(fixtureApp->name, "quindle-fixture");
  EXPECT_EQ(fixtureApp->kind, qa::RunningApp::Kind::other);
  ASSERT_TRUE(fixtureApp->icon.has_value());
  EXPECT_TRUE(fixtureApp->icon->hasPixels()) << "the window's own icon";
  EXPECT_GE(fixtureApp->icon->width, 32);

  const auto* xtermApp = byPid(apps, xterm->pid());
  ASSERT_NE(xtermApp, nullptr);
  EXPECT_EQ(xtermApp->kind, qa::RunningApp::Kind::terminal);
  EXPECT_FALSE(xtermApp->name.empty());
  // xterm carries no icon of its own: its desktop entry names one of the icon theme.
  ASSERT_TRUE(xtermApp->icon.has_value());
  // Only a non-empty icon is asked for, not hasPixels() as for the fixture, because an icon may be
  // given by its theme name.
  EXPECT_FALSE(xtermApp->icon->empty());

  // The first column: the terminal before the other applications, the cursor last.
  struct Sources final : qa::TargetSources {
    // Held by reference: the connection opened above must outlive this object.
    const qa::X11Connection& display;
    int own;
    Sources(const qa::X11Connection& d, int o) : display(d), own(o) {}
    std::vector<qa::RunningApp> runningApps() override { return qa::RunningApps::list(display, own); }
    std::vector<qa::ClaudeSessions::Session> sessionsByRecency() override { return {}; }
    std::optional<int> claudePid() override { return std::nullopt; }
    // Calls done before returning, as claudePanes does, so nothing is left pending when the rows
    // are read.
    void terminalPanes(std::function<void(std::vector<qa::Terminals::Found>)> done) override { done({}); }
    std::vector<qa::Terminals::Found> knownClaudePanes() override { return {}; }
    void claudePanes(std::function<void(std::vector<qa::Terminals::Found>)> done) override { done({}); }
    std::vector<qa::AppWindows::Win> windows(int pid) override { return qa::AppWindows::list(display, pid); }
    std::vector<OwnedWindow> claudeTerminalWindows() override { return {}; }
  } sources(*display, ours->pid());
  const auto rows = qa::TargetRows::appRows(sources, std::nullopt, qa::compareNames);
  std::vector<std::string> titles;
  for (const auto& row : rows) titles.push_back(row.title);
  const auto xtermAt = std::find(titles.begin(), titles.end(), xtermApp->name);
  const auto fixtureAt = std::find(titles.begin(), titles.end(), "quindle-fixture");
  ASSERT_NE(xtermAt, titles.end());
  ASSERT_NE(fixtureAt, titles.end());
  // Both iterators point into titles and were checked against its end, so comparing them compares
  // row positions.
  EXPECT_LT(xtermAt, fixtureAt);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "quindle-own"), 0);
  EXPECT_TRUE(std::holds_alternative<qa::TargetList::Cursor>(rows.back().kind));

  // The terminal without tmux opens its windows.
  const auto& xtermRow = rows[static_cast<std::size_t>(xtermAt - titles.begin())];
  qa::TargetList::Rows children;
  // std::get throws if the row is no Branch, which fails the test. children is read on the next
  // line, so the loader has to deliver before it returns; the stub's immediate callbacks allow
  // that.
  std::get<qa::TargetList::Branch>(xtermRow.kind).loader([&](qa::TargetList::Rows r) { children = std::move(r); });
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].title, "Shell");
  // Ended only after its row was opened, as its window has to exist for the child row.
  xterm->end();
}
