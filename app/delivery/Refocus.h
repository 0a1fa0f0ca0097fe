// Bringing a captured place back to the front: whether it is still in front, bringing it there with its
// keyboard focus in an input field, putting that focus into the input field of a process's window, and
// taking the user back without waiting. The decisions live here over a small desktop interface
// (RefocusDesktop); DesktopRefocus.h fills it from the X display, the accessibility bus, tmux and the
// Claude desktop app, tests fill it with fakes and run it on a virtual clock.
//
// Thread rules: the main thread. Every completion runs on the scheduler's loop exactly once, unless the
// Refocus object is destroyed first (then never). focusTextField blocks its caller through the desktop's
// `sleep` (at most two clicks' settle time) plus the accessibility reads, each bounded by its own limit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/Scheduler.h"
#include "app/delivery/AutoPaste.h"
#include "app/targets/DictationTarget.h"
#include "app/targets/claude/ClaudeSessions.h"

namespace quindle::app {

// A rectangle on the screen in pixels, origin at the top left.
struct FieldFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// What the operations ask of the desktop. Every member must be set.
struct RefocusDesktop {
  struct Front {
    int pid = 0;
    bool claude = false;  // the active window is the Claude desktop app's
  };
  // The input field found in a window.
  struct InputField {
    std::function<void()> focus;                       // asks for the keyboard focus; errors ignored
    std::function<std::optional<FieldFrame>()> frame;  // where it is now; nothing when unreadable
  };

  // The process of the active window; nothing when no window is active or it names no process.
  std::function<std::optional<Front>()> front;
  // Whether a process with that id runs and has a window to bring back.
  std::function<bool(int pid)> running;
  // The process's focused window: the active window when it is the process's, else its topmost normal one.
  std::function<std::optional<WindowId>(int pid)> focusedWindow;
  // The process's topmost normal window, the one its other windows belong to.
  std::function<std::optional<WindowId>(int pid)> mainWindow;
  // The process a window belongs to; nothing for a window that is gone.
  std::function<std::optional<int>(WindowId)> windowPid;
  // Whether the window sits over another: transient for one, of dialog or utility type, or modal.
  std::function<bool(WindowId)> overlayWindow;
  // Restores the window if iconified and asks the window manager to make it active; false when that cannot
  // be asked (the window is gone, or the desktop cannot bring it back).
  std::function<bool(WindowId)> activate;
  // Raises the window to the top of its layer.
  std::function<void(WindowId)> raise;

  // The tty of the current tmux pane in the terminal of that process; nothing when it cannot be read.
  std::function<void(int terminalPid, std::function<void(std::optional<std::string>)>)> currentPane;
  // Switches the terminal's tmux client to the pane with that tty; true when tmux did.
  std::function<void(int terminalPid, std::string tty, std::function<void(bool)>)> selectPane;

  // The browser tab in front of a browser process ("<port>|<id>"), nothing when it cannot be read; and
  // activating one, true when the browser did. Unset: no browser offers its tabs.
  std::function<std::optional<std::string>(int pid)> currentTab;
  std::function<bool(const std::string& ref)> selectTab;

  // The Claude desktop app: its session in front, opening a session, waiting until it is shown, its process.
  std::function<void(int pid, std::function<void(std::optional<ClaudeSessions::Session>)>)> claudeSessionInFront;
  std::function<void(const ClaudeSessions::Session&)> claudeOpen;
  std::function<void(const ClaudeSessions::Session&, Scheduler::Duration, std::function<void(bool)>)>
      claudeWaitUntilInFront;
  std::function<std::optional<int>()> claudePid;

  // What the keyboard focus of the application in front is in.
  std::function<AutoPaste::Target()> focusedTarget;
  // The input field of the process's main or focused window; nothing when it has none.
  std::function<std::optional<InputField>(int pid)> inputField;
  // The pointer, and a left click with it.
  std::function<std::optional<ScreenPoint>()> pointer;
  std::function<void(ScreenPoint)> click;
  std::function<void(ScreenPoint)> movePointer;
  // Blocks the calling thread.
  std::function<void(Scheduler::Duration)> sleep;
};

// The waits of the operations. The defaults are the product's; a benchmark drops the fixed ones.
struct RefocusTiming {
  Scheduler::Duration frontLimit = seconds(1.5);  // for the application to come to the front
  Scheduler::Duration pollEvery = seconds(0.1);
  Scheduler::Duration settle = seconds(0.25);       // after it came, before its focus is read
  Scheduler::Duration clickSettle = seconds(0.25);  // after each click into the input field
  Scheduler::Duration returnLog = seconds(0.6);
  Scheduler::Duration claudeLimit = seconds(8.0);
  Scheduler::Duration claudeSettle = seconds(0.35);
};

class Refocus {
 public:
  using LogLine = std::function<void(std::string_view)>;

  using Timing = RefocusTiming;

  static constexpr double kMinClickWidth = 20;
  static constexpr double kMinClickHeight = 8;
  static constexpr double kClickRight = 120;
  static constexpr double kClickDown = 14;
  static constexpr int kClickAttempts = 2;

  Refocus(Scheduler& scheduler, RefocusDesktop desktop, LogLine log, Timing timing = {});
  ~Refocus();
  Refocus(const Refocus&) = delete;
  Refocus& operator=(const Refocus&) = delete;

  // True, later and once, when the place is still in front.
  void checkFrontmost(const DictationTarget& target, std::function<void(bool)> done);
  // Brings the place to the front and its keyboard focus into an input field; true, later and once,
  // when a paste can follow. Logs nothing but focusTextField's lines.
  void bringToFront(const DictationTarget& target, std::function<void(bool)> done);
  // Brings the place back without waiting; logs after Timing::returnLog whether it came.
  void returnTo(const DictationTarget& target);
  // Puts the keyboard focus of the process's window into its input field. True when the focus is (or
  // already was) in something that takes text, or when that cannot be judged.
  [[nodiscard]] bool focusTextField(int pid);
  // Runs `check` now and then every `every` until it answers true (done(true)) or `limit` has passed
  // (done(false)).
  void poll(Scheduler::Duration limit, Scheduler::Duration every, std::function<bool()> check,
            std::function<void(bool)> done);

  // Where a field is clicked: min(w/2, 120) right of and min(h/2, 14) below its top-left corner;
  // nothing for a field not wider than 20 or not taller than 8 pixels.
  [[nodiscard]] static std::optional<ScreenPoint> clickPoint(const FieldFrame& frame);

 private:
  // The target's window when it still is one of the target's process.
  [[nodiscard]] std::optional<WindowId> ownWindow(const DictationTarget& target) const;
  [[nodiscard]] bool overlayOnTop(int pid) const;
  [[nodiscard]] bool focusTaken() const;
  bool activate(const DictationTarget& target);
  void waitForFront(int pid, std::function<void(bool)> done);
  // Runs `task` after `delay` unless this object has gone.
  void later(Scheduler::Duration delay, std::function<void()> task);

  Scheduler& scheduler_;
  RefocusDesktop desktop_;
  LogLine log_;
  Timing timing_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quindle::app
