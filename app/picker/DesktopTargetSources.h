// The target picker's rows as this desktop has them: running applications and windows from the window
// manager or compositor (WindowSource), panes from tmux, sessions from the Claude desktop app's files. The panes
// running Claude Code are kept from the last reading, which every look at them renews in the background, so that
// building the first column never waits for tmux. Thread rules: the main thread; the references outlive this object.
#pragma once

#include <memory>
#include <vector>

#include "app/picker/TargetRows.h"
#include "app/targets/claude/ClaudeDesktop.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/targets/desktop/WindowSource.h"
#include "app/targets/terminal/TerminalSessions.h"

namespace quindle::app {

class DesktopTargetSources final : public TargetSources {
 public:
  DesktopTargetSources(WindowSource& windows, TerminalSessions& terminals, ClaudeSessions& sessions,
                       ClaudeDesktop& claude, int ownPid);
  ~DesktopTargetSources() override;
  DesktopTargetSources(const DesktopTargetSources&) = delete;
  DesktopTargetSources& operator=(const DesktopTargetSources&) = delete;

  [[nodiscard]] std::vector<RunningApp> runningApps() override;
  [[nodiscard]] std::vector<ClaudeSessions::Session> sessionsByRecency() override;
  [[nodiscard]] std::optional<int> claudePid() override;
  void terminalPanes(std::function<void(std::vector<Terminals::Found>)> done) override;
  [[nodiscard]] std::vector<Terminals::Found> knownClaudePanes() override;
  void claudePanes(std::function<void(std::vector<Terminals::Found>)> done) override;
  [[nodiscard]] std::vector<AppWindows::Win> windows(int pid) override;
  [[nodiscard]] std::vector<OwnedWindow> claudeTerminalWindows() override;
  [[nodiscard]] std::optional<std::vector<Browsers::Tab>> browserTabs(int pid) override;

 private:
  WindowSource& windows_;
  TerminalSessions& terminals_;
  ClaudeSessions& sessions_;
  ClaudeDesktop& claude_;
  int ownPid_;
  std::shared_ptr<std::vector<Terminals::Found>> knownPanes_ = std::make_shared<std::vector<Terminals::Found>>();
  bool refreshing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quindle::app
