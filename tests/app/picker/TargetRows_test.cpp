/*
 * Checks how picker rows are built from running applications, Claude sessions, terminal panes and
 * windows. FakeSources serves these from plain containers: a test fills them, calls appRows for
 * the first column, and runs a row's loader through childrenOf to get the next one. Titles are
 * compared to check order, and numbers, symbols, current marks and targets are then read from
 * single rows. Pane reads answer within the call unless a test delays them; the last test does so
 * and feeds the rows to a real TargetList to see a late answer dropped.
 */
#include "app/picker/TargetRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/targets/common/NameCollation.h"
#include "tests/app/field/GermanInterface.h"

namespace quindle::app {
namespace {

using Row = TargetList::Row;
using Rows = TargetList::Rows;
using Kind = RunningApp::Kind;

// Fields are read at call time, so a test can change them between two calls to appRows and get the
// new state.
struct FakeSources final : TargetSources {
  std::vector<RunningApp> apps;
  std::vector<ClaudeSessions::Session> sessions;
  std::optional<int> claude;
  std::vector<Terminals::Found> panes;
  std::vector<Terminals::Found> claudePaneList;
  std::map<int, std::vector<AppWindows::Win>> windowsOf;
  std::vector<OwnedWindow> claudeWindows;
  std::vector<std::function<void(std::vector<Terminals::Found>)>> waiting;  // pane reads not yet answered
  bool answerPanesLater = false;

  std::vector<RunningApp> runningApps() override { return apps; }
  std::vector<ClaudeSessions::Session> sessionsByRecency() override { return sessions; }
  std::optional<int> claudePid() override { return claude; }
  // Answers within the call, or parks done in waiting for the test to call later.
  void terminalPanes(std::function<void(std::vector<Terminals::Found>)> done) override {
    if (answerPanesLater) {
      waiting.push_back(std::move(done));
    } else {
      done(panes);
    }
  }
  std::vector<Terminals::Found> knownClaudePanes() override { return claudePaneList; }
  void claudePanes(std::function<void(std::vector<Terminals::Found>)> done) override { done(claudePaneList); }
  // operator[] creates an empty list for an unknown pid, so an application without an entry simply
  // has no windows.
  std::vector<AppWindows::Win> windows(int pid) override { return windowsOf[pid]; }
  std::vector<OwnedWindow> claudeTerminalWindows() override { return claudeWindows; }
};

RunningApp app(int pid, std::string name, Kind kind = Kind::other) {
  // Initializers in braces are evaluated left to right, so the "id." string is built from name
  // before name is moved from.
  return {pid, "id." + name, std::move(name), kind, std::nullopt};
}

std::vector<std::string> titles(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.title);
  return out;
}

// Runs the row's loader and returns what it delivers. The row must be a Branch, or std::get
// throws, and the loader has to answer before it returns, because the completion writes to locals
// of this function. It therefore does not suit a terminal row while answerPanesLater is set.
Rows childrenOf(const Row& row) {
  Rows out;
  bool called = false;
  std::get<TargetList::Branch>(row.kind).loader([&](Rows rows) {
    out = std::move(rows);
    called = true;
  });
  EXPECT_TRUE(called);
  return out;
}

DictationTarget windowTarget(int pid, std::optional<WindowId> window, std::optional<std::string> title) {
  DictationTarget target;
  target.pid = pid;
  target.window = window;
  target.windowTitle = std::move(title);
  return target;
}

// Returns a reference into the row, so the row has to outlive its use. A row that is not a Leaf
// makes std::get throw.
const DictationTarget& targetOf(const Row& row) { return std::get<TargetList::Leaf>(row.kind).target; }

// The third value falls as n grows, 99 for 1 and 88 for 12, in step with a list filled from 1
// upwards. The fake sorts nothing, so the order in which a test adds sessions is the order the
// rows see.
ClaudeSessions::Session session(int n) {
  return {"local_" + std::to_string(n), "Sitzung " + std::to_string(n), 100.0 - n, 0};
}

// Plain byte order would put "Zeta" before "alpha" and "App 10" before "App 2". The comparison
// expected here ignores case, reads digit runs as numbers and sorts "Ä" with "A", so "Äpfel"
// precedes "Apfelmus" as the shorter word.
TEST(TargetRows, NamesCompareWithoutRegardToCase) {
  EXPECT_LT(compareNames("alpha", "Zeta"), 0);
  EXPECT_GT(compareNames("Zeta", "alpha"), 0);
  EXPECT_LT(compareNames("Äpfel", "Birnen"), 0);
  EXPECT_LT(compareNames("xterm", "Zed"), 0);
  EXPECT_LT(compareNames("App 2", "App 10"), 0);
  EXPECT_EQ(compareNames("xterm", "XTerm"), 0);
  EXPECT_LT(compareNames("Äpfel", "Apfelmus"), 0) << "an accent does not outweigh the letters after it";
  // A title read from a window may hold bytes that are not UTF-8: it still sorts, among the letters.
  EXPECT_LT(compareNames("a\xff", "b"), 0);
  EXPECT_GT(compareNames("c\xff", "b"), 0);
}

TEST(TargetRows, RankThenNameAndTheCursorLast) {
  FakeSources s;
  // The expected ranks are the Claude app, terminals, browsers and then the rest, by name within
  // each. The unnamed process is titled "App" yet stands before "alpha", so it is ordered by its
  // empty name and not by the title it is given.
  s.apps = {app(1, "Zeta"),
            app(2, "xterm", Kind::terminal),
            app(3, "Firefox", Kind::browser),
            app(4, "alpha"),
            app(5, "Claude", Kind::claude),
            app(6, "Chromium", Kind::browser),
            app(7, "Alacritty", Kind::terminal),
            app(8, "", Kind::other)};
  const Rows rows = TargetRows::appRows(s, std::nullopt, compareNames);
  EXPECT_EQ(titles(rows), (std::vector<std::string>{"Claude", "Alacritty", "xterm", "Chromium", "Firefox", "App",
                                                    "alpha", "Zeta", "Wo der Cursor gerade blinkt"}));
  EXPECT_EQ(rows.back().number, 0);
  EXPECT_EQ(rows[0].number, 1);
  // Stops before the cursor row, which is no branch and carries the current mark because no target
  // was passed.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].isBranch()) << i;
    EXPECT_FALSE(rows[i].current) << i;
  }
  EXPECT_TRUE(rows.back().current);
}

// Two processes of one program are two rows told apart by their windows' titles; a program running once keeps
// its name alone, and a process without a titled window its name.
TEST(TargetRows, TwoProcessesOfOneProgramAreNamedByTheirWindowsTitles) {
  FakeSources s;
  s.apps = {app(1, "Foot", Kind::terminal), app(2, "Foot", Kind::terminal), app(3, "Foot", Kind::terminal),
            app(4, "Editor")};
  // The first window of process 1 has no title, so the row is named by the next one. Process 3 has
  // no windows and keeps the bare name; it still comes after the other two, although "Foot" alone
  // would sort before the longer titles, so the order does not follow the finished titles.
  s.windowsOf[1] = {{11, ""}, {12, "~/src: vim"}};
  s.windowsOf[2] = {{21, "build: make"}};
  s.windowsOf[4] = {{41, "notes.txt"}};
  const Rows rows = TargetRows::appRows(s, std::nullopt, compareNames);
  EXPECT_EQ(titles(rows), (std::vector<std::string>{"Foot · ~/src: vim", "Foot · build: make", "Foot", "Editor",
                                                    "Wo der Cursor gerade blinkt"}));
}

TEST(TargetRows, NoOtherApplicationLeavesTheCursorAlone) {
  FakeSources s;
  const Rows rows = TargetRows::appRows(s, std::nullopt, compareNames);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, 0);
  EXPECT_TRUE(std::holds_alternative<TargetList::Cursor>(rows[0].kind));
}

TEST(TargetRows, CurrentMarks) {
  FakeSources s;
  s.apps = {app(10, "Claude", Kind::claude), app(20, "Editor")};
  struct Case {
    const char* name;
    DictationTarget current;
    std::vector<bool> want;  // Claude, Editor, cursor
  };
  // The app has pid 10, so the mark on its row has to come from the target's session and not from
  // its process.
  DictationTarget sessionTarget = DictationTarget::claude(session(1), 999);  // the pid differs from the app's
  DictationTarget editor;
  editor.pid = 20;
  const Case cases[] = {
      {"a Claude session marks the Claude row", sessionTarget, {true, false, false}},
      {"a window of the editor", editor, {false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rows rows = TargetRows::appRows(s, c.current, compareNames);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i].current, c.want[i]) << i;
  }
}

TEST(TargetRows, ClaudeSessionsAndTheOlderSessionsRow) {
  // Nine sessions still fit without an extra row. Ten give nine rows and one that stands for the
  // remaining 1; twelve give nine and one that stands for 3.
  for (int count : {0, 9, 10, 12}) {
    SCOPED_TRACE(count);
    FakeSources s;
    s.claude = 4242;
    s.apps = {app(4242, "Claude", Kind::claude)};
    for (int i = 1; i <= count; ++i) s.sessions.push_back(session(i));
    // Built with pid 1 while the rows carry 4242, so the mark on the second row rests on the
    // session.
    const auto current = DictationTarget::claude(session(2), 1);
    const Rows rows = childrenOf(TargetRows::appRows(s, current, compareNames)[0]);
    const std::size_t shown = std::min(count, 9);
    ASSERT_EQ(rows.size(), shown + (count > 9 ? 1 : 0));
    for (std::size_t i = 0; i < shown; ++i) {
      EXPECT_EQ(rows[i].title, "Sitzung " + std::to_string(i + 1));
      EXPECT_EQ(rows[i].number, static_cast<int>(i) + 1);
      EXPECT_EQ(rows[i].symbol, "speech-bubble");
      EXPECT_EQ(rows[i].current, i == 1);
      const auto& target = targetOf(rows[i]);
      EXPECT_EQ(target.pid, 4242);
      EXPECT_EQ(target.bundleID, "com.anthropic.claudefordesktop");
      EXPECT_EQ(target.session->id, "local_" + std::to_string(i + 1));
    }
    if (count <= 9) continue;
    const Row& older = rows.back();
    EXPECT_EQ(older.title, "Ältere Sitzungen (" + std::to_string(count - 9) + ")");
    EXPECT_EQ(older.number, 0);
    EXPECT_EQ(older.symbol, "document-open-recent");
    // The older sessions open as a column of their own and are numbered from 1 again: with twelve
    // sessions it holds 10 to 12.
    const Rows rest = childrenOf(older);
    ASSERT_EQ(rest.size(), static_cast<std::size_t>(count - 9));
    EXPECT_EQ(rest[0].title, "Sitzung 10");
    EXPECT_EQ(rest[0].number, 1);
  }
}

TEST(TargetRows, NoClaudeAppRunningGivesSessionsProcessZero) {
  FakeSources s;
  // The app's pid is 7 but claudePid is empty, so the expected 0 shows that session targets take
  // their pid from claudePid and not from the row that was opened.
  s.apps = {app(7, "Claude", Kind::claude)};
  s.sessions = {session(1)};
  const Rows rows = childrenOf(TargetRows::appRows(s, std::nullopt, compareNames)[0]);
  EXPECT_EQ(targetOf(rows[0]).pid, 0);
}

TEST(TargetRows, TerminalOpensItsPanesOrItsWindows) {
  FakeSources s;
  s.apps = {app(30, "xterm", Kind::terminal)};
  s.windowsOf[30] = {{301, "bash"}, {302, "vim notes.txt"}};
  s.panes = {{"/dev/pts/3", "work · Tab 1"}, {"/dev/pts/4", "work · Tab 2"}};
  DictationTarget current;
  current.pid = 99;
  current.termSession = "/dev/pts/4";

  const Rows panes = childrenOf(TargetRows::appRows(s, current, compareNames)[0]);
  ASSERT_EQ(titles(panes), (std::vector<std::string>{"work · Tab 1", "work · Tab 2"}));
  EXPECT_EQ(panes[1].symbol, "terminal");
  EXPECT_TRUE(panes[1].current);  // by the pane alone, not the process
  EXPECT_FALSE(panes[0].current);
  const auto& target = targetOf(panes[0]);
  // A pane entry names no process; the pid is that of the terminal whose row was opened.
  EXPECT_EQ(target.pid, 30);
  EXPECT_EQ(target.termSession, "/dev/pts/3");
  EXPECT_EQ(target.windowTitle, "work · Tab 1");
  EXPECT_EQ(target.appName, "xterm");

  // With no panes to offer, the same terminal row falls back to its windows, and the leaf carries
  // the window's id.
  s.panes.clear();
  const Rows windows = childrenOf(TargetRows::appRows(s, std::nullopt, compareNames)[0]);
  ASSERT_EQ(titles(windows), (std::vector<std::string>{"bash", "vim notes.txt"}));
  EXPECT_EQ(targetOf(windows[1]).window, 302u);
  EXPECT_EQ(windows[1].number, 2);
}

TEST(TargetRows, WindowsOfOtherApplications) {
  FakeSources s;
  s.apps = {app(40, "Editor"), app(41, "Viewer", Kind::browser), app(42, "")};
  s.windowsOf[40] = {{401, "a.txt"}, {402, "b.txt"}};
  s.windowsOf[41] = {{411, "Seite"}};
  // Shares its pid with both editor windows but its id and title with the second, so the first
  // must stay unmarked.
  const DictationTarget current = windowTarget(40, 402, "b.txt");
  const Rows first = TargetRows::appRows(s, current, compareNames);
  ASSERT_EQ(titles(first), (std::vector<std::string>{"Viewer", "App", "Editor", "Wo der Cursor gerade blinkt"}));

  // Index 2 is the editor: the browser ranks first, and the unnamed application sorts ahead by its
  // empty name.
  const Rows editor = childrenOf(first[2]);
  EXPECT_EQ(titles(editor), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_FALSE(editor[0].current);
  EXPECT_TRUE(editor[1].current);
  EXPECT_EQ(editor[0].symbol, "application-window");

  const Rows browser = childrenOf(first[0]);
  EXPECT_EQ(titles(browser), (std::vector<std::string>{"Seite"}));

  // No window to name: one row for the application's front window, marked when the process is current.
  const DictationTarget nameOnly = windowTarget(42, std::nullopt, std::nullopt);
  const Rows nameless = childrenOf(TargetRows::appRows(s, nameOnly, compareNames)[1]);
  ASSERT_EQ(nameless.size(), 1u);
  EXPECT_EQ(nameless[0].title, "App (vorderstes Fenster)");
  EXPECT_TRUE(nameless[0].current);
  // Window and title stay empty, so the target names the process alone; the text in parentheses
  // belongs to the row's title and must not end up as a window title.
  EXPECT_FALSE(targetOf(nameless[0]).window.has_value());
  EXPECT_FALSE(targetOf(nameless[0]).windowTitle.has_value());
  EXPECT_EQ(targetOf(nameless[0]).appName, "App");
}

TEST(TargetRows, ClaudeCodeRowOnlyWhenItRuns) {
  FakeSources s;
  s.apps = {app(50, "Claude", Kind::claude), app(51, "Konsole", Kind::terminal)};
  EXPECT_EQ(titles(TargetRows::appRows(s, std::nullopt, compareNames)),
            (std::vector<std::string>{"Claude", "Konsole", "Wo der Cursor gerade blinkt"}));

  s.claudePaneList = {{"/dev/pts/9", "projekt"}};
  // Window 511 belongs to pid 51, the terminal in apps, which is where its leaf gets the
  // application name checked at the end.
  s.claudeWindows = {{51, {511, "andere"}}};
  DictationTarget current;
  current.pid = 51;
  current.termSession = "/dev/pts/9";
  const Rows rows = TargetRows::appRows(s, current, compareNames);
  ASSERT_EQ(titles(rows),
            (std::vector<std::string>{"Claude", "Claude Code", "Konsole", "Wo der Cursor gerade blinkt"}));
  EXPECT_TRUE(rows[1].current);
  EXPECT_EQ(rows[1].number, 2);

  const Rows children = childrenOf(rows[1]);
  // The column joins both sources, with panes ahead of windows.
  ASSERT_EQ(titles(children), (std::vector<std::string>{"projekt", "andere"}));
  EXPECT_TRUE(children[0].current);
  EXPECT_EQ(targetOf(children[0]).pid, 51);  // shown by the running terminal
  EXPECT_EQ(targetOf(children[0]).termSession, "/dev/pts/9");
  EXPECT_EQ(targetOf(children[1]).window, 511u);
  EXPECT_EQ(targetOf(children[1]).appName, "Konsole");
}

TEST(TargetRows, SlowPanesFillTheColumnLaterOrNever) {
  FakeSources s;
  s.answerPanesLater = true;
  s.apps = {app(30, "xterm", Kind::terminal), app(40, "Editor")};
  s.windowsOf[40] = {{401, "a.txt"}};
  // An empty Desktop leaves the list without a panel, pointer or click watch, yet its columns
  // still work. The lambda refers to s, so s has to outlive the list.
  TargetList list({}, [&](const auto& current) { return TargetRows::appRows(s, current, compareNames); });
  list.open("h", std::nullopt, std::nullopt, [](auto) {});
  list.activate(0, list.columns()[0].rows[0]);
  EXPECT_TRUE(list.columns()[1].loading);  // "Wird gelesen …" until tmux answers, however long
  // Replaces the loading column while the pane read is still parked in waiting.
  list.activate(0, list.columns()[0].rows[1]);
  ASSERT_EQ(s.waiting.size(), 1u);
  // The late answer has one row, just as the editor's column does, so the check compares titles
  // and not the count.
  s.waiting[0]({{"/dev/pts/1", "spät"}});
  EXPECT_EQ(titles(list.columns()[1].rows), (std::vector<std::string>{"a.txt"}));
}

}  // namespace
}  // namespace quindle::app
