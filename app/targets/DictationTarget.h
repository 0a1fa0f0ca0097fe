// app/targets/: the places a text can go, read from the desktop: the target here; the desktops' windows
// in desktop/, Claude in claude/, tmux panes in terminal/, browser tabs in browser/. Uses base/ and model/.
//
// Where the text of one dictation goes: an application, identified by its process, and inside it
// optionally one window, one terminal pane, one browser tab or one Claude Code session of the Claude
// desktop app. capture() takes the place in front when a recording starts; this application's own
// windows are never a target.
//
// Thread rules: the main thread. A target is a plain value; it names its window by id, so a window that
// has gone makes the target point nowhere, never at freed memory.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/targets/claude/ClaudeDesktop.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/targets/desktop/AppWindows.h"
#include "app/targets/desktop/WindowSource.h"
#include "app/targets/terminal/TerminalSessions.h"

namespace quindle::app {

struct DictationTarget {
  int pid = 0;
  std::optional<std::string> bundleID;
  std::string appName;
  std::optional<WindowId> window;
  std::optional<std::string> windowTitle;
  std::optional<ClaudeSessions::Session> session;
  std::optional<std::string> termSession;  // the pane's tty
  std::optional<std::string> browserTab;   // "<window id>|<tab>", for a browser tab source

  // "Claude · <session title>", else "<app> · <window title>" when there is a non-empty title, else the
  // application's name.
  [[nodiscard]] std::string label() const;

  // What a capture asks of the desktop. All references outlive every capture started with them.
  struct Desktop {
    WindowSource& windows;
    TerminalSessions& terminals;
    ClaudeDesktop& claude;
    int ownPid = 0;  // this application's process
  };

  // Takes the place in front and hands it to `done` exactly once: before returning when nothing or this
  // application is in front, or for a plain window; later on the main loop for a terminal (its pane is
  // asked of tmux, at most 2 s) or the Claude desktop app (its session in front).
  static void capture(const Desktop& desktop, std::function<void(std::optional<DictationTarget>)> done);

  // The target for a chosen session; `claudePid` is the running Claude desktop app, 0 when none runs.
  [[nodiscard]] static DictationTarget claude(const ClaudeSessions::Session& session, int claudePid);
};

}  // namespace quindle::app
