// app/targets/terminal/: terminals — the terminal emulators known and the panes of tmux, listed and brought
// to the front. Uses common/ and claude/'s titles.
//
// The terminal tabs a text can go to on this desktop: the panes of the terminal multiplexer tmux, each
// named by its tty. A terminal window shows one tmux client; the pane in front is that client's current
// pane. A terminal emulator without tmux is a plain window target.
//
// Every operation asks tmux through the command runner (values go to it as arguments) and answers on
// the main loop exactly once; a missing tmux, no server, a failing or slow command all answer nothing,
// an empty list or false.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/targets/common/CommandRunner.h"
#include "app/targets/terminal/TerminalOutput.h"

namespace quindle::app {

class TerminalSessions {
 public:
  static constexpr std::chrono::milliseconds kCurrentLimit{2000};
  static constexpr std::chrono::milliseconds kSelectLimit{2000};
  static constexpr std::chrono::milliseconds kListLimit{3000};

  // A cheap value: the asynchronous operations carry a copy to their thread.
  explicit TerminalSessions(CommandRunner& runner);

  // The window classes (WM_CLASS instance or class names) of terminal emulators: those of the paste
  // chords' table.
  [[nodiscard]] static const std::set<std::string, std::less<>>& supported();
  [[nodiscard]] static bool isTerminal(std::string_view instance, std::string_view className);

  // Every pane: its tty and "<window> · Tab <n>", cut to 60 characters.
  void list(std::function<void(std::vector<Terminals::Found>)> done);
  // The current pane of the tmux client running under the terminal with process id `terminalPid` (the
  // most recently active of several), its name cut to 40 characters.
  void current(int terminalPid, std::function<void(std::optional<Terminals::Found>)> done);
  // Switches that client to the pane with this tty; true when tmux did.
  void select(int terminalPid, std::string tty, std::function<void(bool)> done);
  // The panes whose title shows Claude Code running (ClaudeTitles), named by that title without its suffix.
  void claudePanes(std::function<void(std::vector<Terminals::Found>)> done);

  // The same operations, blocking; for work that already runs off the main thread.
  [[nodiscard]] std::vector<Terminals::Found> listNow() const;
  [[nodiscard]] std::optional<Terminals::Found> currentNow(int terminalPid) const;
  [[nodiscard]] bool selectNow(int terminalPid, const std::string& tty) const;
  [[nodiscard]] std::vector<Terminals::Found> claudePanesNow() const;

  // A tmux client as list-clients prints it.
  struct Client {
    std::string name;         // what switch-client -c takes
    std::string currentLine;  // "<tty>|<name>" of its current pane
    long long activity = -1;
  };
  // The most recently active client (the first of equals) of a list-clients output that runs under the
  // terminal with process id `terminalPid`.
  [[nodiscard]] static std::optional<Client> clientFromList(std::string_view output, int terminalPid);
  // The panes of a list-panes output of ttys and titles whose title shows Claude Code, named by the title
  // without its suffix.
  [[nodiscard]] static std::vector<Terminals::Found> claudePanesFromList(std::string_view output);

 private:
  [[nodiscard]] std::optional<Client> clientUnder(int terminalPid,
                                                  std::chrono::steady_clock::time_point deadline) const;
  [[nodiscard]] std::optional<std::string> tmux(std::vector<std::string> args,
                                                std::chrono::steady_clock::time_point deadline) const;

  CommandRunner* runner_;
};

}  // namespace quindle::app
