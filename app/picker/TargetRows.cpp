/*
 * Turns what TargetSources reports into numbered picker rows. appRows builds the first column. Its
 * application rows and its Claude Code row carry a closure that runs only when the row is opened
 * and then calls children or claudeCodeChildren. These end in leaf rows, each holding a complete
 * DictationTarget. The closures keep copies of the application and of the current target but only
 * a reference to the sources, so the sources must outlive the rows. The current mark is fixed when
 * a row is built and does not follow later changes.
 */
#include "app/picker/TargetRows.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "core/L10n.h"

namespace quindle::app::TargetRows {
namespace {

// Gives a nameless application the translated word "App" on screen. Sorting goes by the raw name
// instead, so the substitute has no influence on the order.
std::string shownName(const RunningApp& app) { return app.name.empty() ? core::T(core::LS("App")) : app.name; }

// The part common to windows, panes and tabs. Callers add the window, pane or tab; left as it is,
// the target means the application as a whole.
DictationTarget appTarget(const RunningApp& app) {
  DictationTarget target;
  target.pid = app.pid;
  target.bundleID = app.appID;
  target.appName = shownName(app);
  return target;
}

Row leafRow(std::string title, std::string symbol, DictationTarget target, bool current) {
  Row row;
  row.title = std::move(title);
  row.symbol = std::move(symbol);
  row.current = current;
  row.kind = TargetList::Leaf{std::move(target)};
  return row;
}

Row sessionRow(const ClaudeSessions::Session& session, int claudePid, const std::optional<DictationTarget>& current) {
  const bool isCurrent = current && current->session && current->session->id == session.id;
  return leafRow(session.title, "speech-bubble", DictationTarget::claude(session, claudePid), isCurrent);
}

// The process id is compared before window or title, so windows of two programs with the same
// title are not confused. If the current target holds window 7, window 8 of that process is not
// current even under an equal title.
Row windowRow(const RunningApp& app, const AppWindows::Win& win, const std::optional<DictationTarget>& current) {
  DictationTarget target = appTarget(app);
  target.window = win.window;
  target.windowTitle = win.title;
  // A captured window is known by its id; a target named only by its title matches by that.
  const bool isCurrent = current && current->pid == app.pid &&
                         (current->window ? *current->window == win.window : current->windowTitle == win.title);
  return leafRow(win.title, "application-window", std::move(target), isCurrent);
}

// The caller chooses the application the pane is shown under. The process id is left out of the
// comparison, so a pane stays current whichever terminal it is listed under.
Row paneRow(DictationTarget target, const Terminals::Found& pane, const std::optional<DictationTarget>& current) {
  target.windowTitle = pane.name;
  target.termSession = pane.id;
  const bool isCurrent = current && current->termSession == pane.id;
  return leafRow(pane.name, "terminal", std::move(target), isCurrent);
}

Row tabRow(const RunningApp& app, const Browsers::Tab& tab, const std::optional<DictationTarget>& current) {
  DictationTarget target = appTarget(app);
  target.windowTitle = tab.title;
  target.browserTab = tab.ref;
  const bool isCurrent = current && current->browserTab == tab.ref;
  return leafRow(tab.title, "globe", std::move(target), isCurrent);
}

// Never returns an empty list: an application that reports no windows gets one row for the
// application itself.
Rows windowRows(TargetSources& sources, const RunningApp& app, const std::optional<DictationTarget>& current) {
  Rows rows;
  for (const auto& win : sources.windows(app.pid)) rows.push_back(windowRow(app, win, current));
  if (rows.empty()) {
    // Without a window to compare, the process id alone decides whether this row is current.
    rows.push_back(leafRow(shownName(app) + core::T(core::LS(" (vorderstes Fenster)")), "application-window",
                           appTarget(app), current && current->pid == app.pid));
  }
  return TargetList::numbered(std::move(rows));
}

// Calls `done` before it returns, unlike the tmux branch of children.
void claudeChildren(TargetSources& sources, const std::optional<DictationTarget>& current,
                    const TargetList::Completion& done) {
  const auto sessions = sources.sessionsByRecency();
  // Process id 0 stands in the targets when the desktop app is not running.
  const int claudePid = sources.claudePid().value_or(0);
  Rows rows;
  // With 12 sessions, indexes 0 to 8 become rows here and the remaining 3 go behind the row titled
  // with "(3)". With exactly 9 there is no such row.
  for (std::size_t i = 0; i < sessions.size() && i < kShownSessions; ++i) {
    rows.push_back(sessionRow(sessions[i], claudePid, current));
  }
  std::optional<Row> older;
  if (sessions.size() > kShownSessions) {
    std::vector<ClaudeSessions::Session> rest(sessions.begin() + kShownSessions, sessions.end());
    older = Row{};
    // The count has to be read before `rest` is moved into the closure below.
    older->title = core::T(core::LS("Ältere Sitzungen (%1)", rest.size()));
    older->symbol = "document-open-recent";
    // The closure owns its sessions, so it can be opened after this function has returned, and
    // more than once. It shows the sessions as they were when the list was built.
    older->kind = TargetList::Branch{[rest = std::move(rest), claudePid, current](const TargetList::Completion& give) {
      Rows olderRows;
      for (const auto& session : rest) olderRows.push_back(sessionRow(session, claudePid, current));
      give(TargetList::numbered(std::move(olderRows)));
    }};
  }
  done(TargetList::numbered(std::move(rows), std::move(older)));
}

// A target with a session belongs to the desktop app's row, so it is ruled out first. A pane that
// is not found does not end the search: the window is still looked up. A target without a window
// id is not matched by its title here.
bool isClaudeCodeCurrent(TargetSources& sources, const std::optional<DictationTarget>& current) {
  if (!current || current->session) return false;
  if (current->termSession) {
    // The list as last seen is used because the first column is built without waiting for tmux.
    const auto panes = sources.knownClaudePanes();
    if (std::any_of(panes.begin(), panes.end(), [&](const auto& p) { return p.id == *current->termSession; })) {
      return true;
    }
  }
  if (current->window) {
    const auto windows = sources.claudeTerminalWindows();
    return std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.win.window == *current->window; });
  }
  return false;
}

}  // namespace

// Lower ranks come first. The `other` case leaves the switch so that every path ends in a return.
int rank(RunningApp::Kind kind) {
  switch (kind) {
    case RunningApp::Kind::claude:
      return kRankClaude;
    case RunningApp::Kind::terminal:
      return kRankTerminal;
    case RunningApp::Kind::browser:
      return kRankBrowser;
    case RunningApp::Kind::other:
      break;
  }
  return kRankOther;
}

// Applications with equal rank and name keep the order the sources gave them.
void sortApps(std::vector<RunningApp>& apps, const Compare& compare) {
  std::stable_sort(apps.begin(), apps.end(), [&](const RunningApp& a, const RunningApp& b) {
    const int ra = rank(a.kind);
    const int rb = rank(b.kind);
    if (ra != rb) return ra < rb;
    return compare(a.name, b.name) < 0;
  });
}

Rows appRows(TargetSources& sources, const std::optional<DictationTarget>& current, const Compare& compare) {
  auto apps = sources.runningApps();
  sortApps(apps, compare);

  // Claude Code running in terminals is one more entry of the first rank, sorted among the others.
  struct Entry {
    int rank;
    std::string name;
    Row row;
  };
  std::vector<Entry> entries;
  // Shared by the Claude Code row's closure, which may be opened long after this function's own
  // list is gone.
  auto appsShared = std::make_shared<const std::vector<RunningApp>>(apps);
  std::map<std::string, int> named;
  // Counted by shown name, so two nameless applications also count as two called "App".
  for (const auto& app : apps) ++named[shownName(app)];
  for (const auto& app : apps) {
    Row row;
    row.title = shownName(app);
    // Two processes of one program (two terminals) would be two rows alike: each is told by its window's title.
    if (named[row.title] > 1) {
      // Windows are queried only for names that occur twice or more. If no window has a title, the
      // row keeps the bare name.
      const auto windows = sources.windows(app.pid);
      const auto titled = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return !w.title.empty(); });
      if (titled != windows.end()) row.title += " · " + titled->title;
    }
    row.icon = app.icon;
    // A session target marks the Claude app's row even when its process id is not that of the
    // running app.
    row.current = current && (current->pid == app.pid || (current->session && app.kind == RunningApp::Kind::claude));
    row.kind = TargetList::Branch{
        [&sources, app, current](TargetList::Completion done) { children(sources, app, current, std::move(done)); }};
    // The entry is sorted by the plain name, so an appended window title does not move the row.
    entries.push_back({rank(app.kind), app.name, std::move(row)});
  }
  if (!sources.knownClaudePanes().empty() || !sources.claudeTerminalWindows().empty()) {
    Row row;
    row.title = kClaudeCodeTitle;
    row.symbol = "terminal";
    row.current = isClaudeCodeCurrent(sources, current);
    row.kind = TargetList::Branch{[&sources, appsShared, current](TargetList::Completion done) {
      claudeCodeChildren(sources, *appsShared, current, std::move(done));
    }};
    entries.push_back({kRankClaude, kClaudeCodeTitle, std::move(row)});
  }
  // The applications are already in order. This second sort brings the Claude Code entry, added
  // last, to its place in the first rank.
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return compare(a.name, b.name) < 0;
  });
  Rows rows;
  rows.reserve(entries.size() + 1);
  for (auto& entry : entries) rows.push_back(std::move(entry.row));
  return TargetList::numbered(std::move(rows), TargetList::cursorRow(!current.has_value()));
}

void children(TargetSources& sources, const RunningApp& app, const std::optional<DictationTarget>& current,
              TargetList::Completion done) {
  switch (app.kind) {
    case RunningApp::Kind::claude:
      claudeChildren(sources, current, done);
      return;
    case RunningApp::Kind::terminal:
      // The panes may arrive after the caller's arguments are gone, so the application and the
      // target are captured as copies.
      sources.terminalPanes([&sources, app, current, done = std::move(done)](std::vector<Terminals::Found> panes) {
        if (panes.empty()) {
          done(windowRows(sources, app, current));
          return;
        }
        Rows rows;
        for (const auto& pane : panes) rows.push_back(paneRow(appTarget(app), pane, current));
        done(TargetList::numbered(std::move(rows)));
      });
      return;
    case RunningApp::Kind::browser:
      // Its tabs when it was started with a remote-debugging port, else its windows as any application's.
      if (const auto tabs = sources.browserTabs(app.pid); tabs && !tabs->empty()) {
        Rows rows;
        for (const auto& tab : *tabs) rows.push_back(tabRow(app, tab, current));
        done(TargetList::numbered(std::move(rows)));
        return;
      }
      done(windowRows(sources, app, current));
      return;
    case RunningApp::Kind::other:
      done(windowRows(sources, app, current));
      return;
  }
}

void claudeCodeChildren(TargetSources& sources, const std::vector<RunningApp>& apps,
                        const std::optional<DictationTarget>& current, TargetList::Completion done) {
  // Takes the first terminal in the order of `apps`; appRows passes them sorted, so that is the
  // first by name.
  const auto terminal =
      std::find_if(apps.begin(), apps.end(), [](const RunningApp& a) { return a.kind == RunningApp::Kind::terminal; });
  RunningApp shownBy = terminal != apps.end() ? *terminal : RunningApp{};
  // `apps` is copied because the row that owns the shared list may be destroyed before the panes
  // arrive.
  sources.claudePanes([&sources, apps, shownBy, current, done = std::move(done)](std::vector<Terminals::Found> panes) {
    Rows rows;
    for (const auto& pane : panes) rows.push_back(paneRow(appTarget(shownBy), pane, current));
    // Read once the panes have arrived, so that the windows are as recent as the panes.
    for (const auto& owned : sources.claudeTerminalWindows()) {
      const auto owner =
          std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == owned.pid; });
      RunningApp app = owner != apps.end() ? *owner : RunningApp{owned.pid, {}, {}, RunningApp::Kind::terminal, {}};
      rows.push_back(windowRow(app, owned.win, current));
      // windowRow set the general window symbol; these windows are all terminals.
      rows.back().symbol = "terminal";
    }
    done(TargetList::numbered(std::move(rows)));
  });
}

}  // namespace quindle::app::TargetRows
