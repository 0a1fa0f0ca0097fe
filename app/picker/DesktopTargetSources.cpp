/*
 * Answers the picker's questions by passing them on to the window, terminal, session and browser
 * readers. Only the panes running Claude are cached: knownClaudePanes() returns the last reading
 * and starts a new one, while claudePanes() delivers a new reading and stores it on the way. Both
 * give their callbacks a share of alive_, since a reply may come after this object is gone.
 */
#include "app/picker/DesktopTargetSources.h"

#include <utility>

#include "app/targets/browser/BrowserTabs.h"

namespace quindle::app {

DesktopTargetSources::DesktopTargetSources(WindowSource& windows, TerminalSessions& terminals, ClaudeSessions& sessions,
                                           ClaudeDesktop& claude, int ownPid)
    : windows_(windows), terminals_(terminals), sessions_(sessions), claude_(claude), ownPid_(ownPid) {}

DesktopTargetSources::~DesktopTargetSources() { *alive_ = false; }

std::vector<RunningApp> DesktopTargetSources::runningApps() { return windows_.runningApps(ownPid_); }

std::vector<ClaudeSessions::Session> DesktopTargetSources::sessionsByRecency() { return sessions_.byRecency(); }

std::optional<int> DesktopTargetSources::claudePid() { return claude_.pid(); }

void DesktopTargetSources::terminalPanes(std::function<void(std::vector<Terminals::Found>)> done) {
  terminals_.list(std::move(done));
}

std::vector<Terminals::Found> DesktopTargetSources::knownClaudePanes() {
  // One background reading from here at a time: calls made while it runs just return the cache,
  // which is empty until a first reading has arrived.
  if (!refreshing_) {
    refreshing_ = true;
    terminals_.claudePanes([this, alive = alive_](std::vector<Terminals::Found> panes) {
      if (!*alive) return;
      *knownPanes_ = std::move(panes);
      refreshing_ = false;
    });
  }
  return *knownPanes_;
}

void DesktopTargetSources::claudePanes(std::function<void(std::vector<Terminals::Found>)> done) {
  terminals_.claudePanes([this, alive = alive_, done = std::move(done)](std::vector<Terminals::Found> panes) {
    // Stored as a copy because done takes the vector itself. After destruction only the cache is
    // skipped; the caller still gets its answer.
    if (*alive) *knownPanes_ = panes;
    done(std::move(panes));
  });
}

std::vector<AppWindows::Win> DesktopTargetSources::windows(int pid) { return windows_.list(pid); }

std::vector<TargetSources::OwnedWindow> DesktopTargetSources::claudeTerminalWindows() {
  std::vector<OwnedWindow> out;
  for (auto& owned : windows_.claudeTerminalWindows(ownPid_)) out.push_back({owned.pid, std::move(owned.win)});
  return out;
}

std::optional<std::vector<Browsers::Tab>> DesktopTargetSources::browserTabs(int pid) { return BrowserTabs::list(pid); }

}  // namespace quindle::app
