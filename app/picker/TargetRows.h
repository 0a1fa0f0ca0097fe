// The rows of the target picker: the first column of running applications (ranked: the Claude desktop app
// and Claude Code first, then terminal emulators, browsers, the rest, ties by name) with the cursor row
// last, and what each application opens: the Claude app its sessions (the tenth and later behind one
// older-sessions row), a terminal its tmux panes (its windows when tmux shows none), a browser started with a
// remote-debugging port its tabs, Claude Code the panes
// and terminal windows running it, any other application its windows.
//
// What the desktop holds comes through TargetSources, so the rows are built and tested without one.
// Thread rules: the main thread; loaders complete there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/picker/TargetList.h"
#include "app/targets/DictationTarget.h"
#include "app/targets/browser/BrowserOutput.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/targets/common/TargetIcon.h"
#include "app/targets/desktop/AppWindows.h"
#include "app/targets/desktop/RunningApps.h"
#include "app/targets/terminal/TerminalOutput.h"

namespace quindle::app {

class TargetSources {
 public:
  virtual ~TargetSources() = default;
  // Processes owning normal, listed windows, without this application and the desktop's own windows.
  [[nodiscard]] virtual std::vector<RunningApp> runningApps() = 0;
  [[nodiscard]] virtual std::vector<ClaudeSessions::Session> sessionsByRecency() = 0;
  // The running Claude desktop app; nothing when it does not run.
  [[nodiscard]] virtual std::optional<int> claudePid() = 0;
  // Every tmux pane.
  virtual void terminalPanes(std::function<void(std::vector<Terminals::Found>)> done) = 0;
  // The tmux panes running Claude Code, as last seen (the list is refreshed in the background), and
  // a fresh reading of them.
  [[nodiscard]] virtual std::vector<Terminals::Found> knownClaudePanes() = 0;
  virtual void claudePanes(std::function<void(std::vector<Terminals::Found>)> done) = 0;
  [[nodiscard]] virtual std::vector<AppWindows::Win> windows(int pid) = 0;
  // Terminal windows whose title shows Claude Code running, with the process owning each.
  struct OwnedWindow {
    int pid = 0;
    AppWindows::Win win;
  };
  [[nodiscard]] virtual std::vector<OwnedWindow> claudeTerminalWindows() = 0;
  // The tabs of a browser started with a remote-debugging port; nothing for any other.
  [[nodiscard]] virtual std::optional<std::vector<Browsers::Tab>> browserTabs(int /*pid*/) { return std::nullopt; }
};

namespace TargetRows {

using Row = TargetList::Row;
using Rows = TargetList::Rows;
// Three-way comparison of two names, ignoring letter case; negative when the first sorts first.
using Compare = std::function<int(const std::string&, const std::string&)>;

inline constexpr int kRankClaude = 0;
inline constexpr int kRankTerminal = 1;
inline constexpr int kRankBrowser = 2;
inline constexpr int kRankOther = 3;
// Sessions shown at once; the rest wait behind the older-sessions row.
inline constexpr std::size_t kShownSessions = 9;

[[nodiscard]] int rank(RunningApp::Kind kind);

// Stable: by rank, then by name under `compare`.
void sortApps(std::vector<RunningApp>& apps, const Compare& compare);

// The first column for the current target (none: the cursor is current).
[[nodiscard]] Rows appRows(TargetSources& sources, const std::optional<DictationTarget>& current,
                           const Compare& compare);

// The child rows of one application, handed to `done` (at once, or later for tmux).
void children(TargetSources& sources, const RunningApp& app, const std::optional<DictationTarget>& current,
              TargetList::Completion done);

// The child rows of the Claude Code row: the panes running it (shown by the first terminal of `apps`),
// then the terminal windows running it.
void claudeCodeChildren(TargetSources& sources, const std::vector<RunningApp>& apps,
                        const std::optional<DictationTarget>& current, TargetList::Completion done);

inline constexpr const char* kClaudeCodeTitle = "Claude Code";

}  // namespace TargetRows
}  // namespace quindle::app
