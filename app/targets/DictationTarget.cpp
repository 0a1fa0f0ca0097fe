/*
 * Finds out where a dictated text should go, starting from the process in front and narrowing it
 * to a window, pane, session or tab. capture sorts the front window by its class: terminals and
 * the Claude desktop app finish in a callback, everything else finishes at once. The target is
 * built as a local value and moved or copied along, so captures share no state of their own. A
 * window can close while it is being read, which is why settleWindow checks it again before a
 * terminal or plain target is handed over.
 */
#include "app/targets/DictationTarget.h"

#include <utility>

#include "app/targets/browser/BrowserTabs.h"

namespace quindle::app {
namespace {

// The window and its title as they are now: a window that closed since it was read drops out with its title.
void settleWindow(WindowSource& windows, DictationTarget& target) {
  if (target.window && !windows.isNormalWindow(*target.window)) {
    target.window.reset();
    // A title taken from a terminal pane belongs to the pane and not to the window, so it stays
    // when the window has gone.
    if (!target.termSession) target.windowTitle.reset();
  }
}

}  // namespace

std::string DictationTarget::label() const {
  if (session) return "Claude \xC2\xB7 " + session->title;
  if (windowTitle && !windowTitle->empty()) return appName + " \xC2\xB7 " + *windowTitle;
  return appName;
}

// Leaves window and windowTitle unset, so label() works from the session. A claudePid of 0 is
// stored as it is, the same as the default pid.
DictationTarget DictationTarget::claude(const ClaudeSessions::Session& session, int claudePid) {
  DictationTarget target;
  target.pid = claudePid;
  target.bundleID = std::string(ClaudeSessions::kBundleID);
  target.appName = "Claude";
  target.session = session;
  return target;
}

void DictationTarget::capture(const Desktop& desktop, std::function<void(std::optional<DictationTarget>)> done) {
  const auto front = desktop.windows.frontmost();
  if (!front || front->pid == desktop.ownPid) return done(std::nullopt);

  DictationTarget target;
  target.pid = front->pid;
  target.bundleID = front->appID;
  target.appName = front->appName;
  const auto& cls = front->windowClass;

  if (TerminalSessions::isTerminal(cls.instance, cls.className)) {
    // The window belongs to the moment of capture; the pane may be read up to 2 s later.
    target.window = desktop.windows.focusedWindow(target.pid);
    // The callback may run after the caller's Desktop value has gone, so it keeps the address of
    // the window source, which outlives the capture, and not a reference to desktop.
    WindowSource* windows = &desktop.windows;
    desktop.terminals.current(target.pid,
                              [windows, target, done = std::move(done)](std::optional<Terminals::Found> found) mutable {
                                if (found) {
                                  target.windowTitle = std::move(found->name);
                                  target.termSession = std::move(found->id);
                                } else if (target.window) {
                                  // Without a pane the terminal counts as a plain window and takes
                                  // the window's title.
                                  target.windowTitle = windows->title(*target.window);
                                }
                                settleWindow(*windows, target);
                                done(std::move(target));
                              });
    // done has been moved into the callback, so the code below must not be reached.
    return;
  }

  if (ClaudeDesktop::isClaudeWindowClass(cls.instance, cls.className)) {
    // Replaces the app ID reported by the desktop, so a captured target carries the same ID as one
    // made by claude().
    target.bundleID = std::string(ClaudeSessions::kBundleID);
    desktop.claude.sessionInFront(
        target.pid, [target, done = std::move(done)](std::optional<ClaudeSessions::Session> session) mutable {
          // The session may be empty; the target is still delivered and then stands for the app as
          // a whole.
          target.session = std::move(session);
          done(std::move(target));
        });
    return;
  }

  target.window = desktop.windows.focusedWindow(target.pid);
  if (target.window) target.windowTitle = desktop.windows.title(*target.window);
  // Has to come before the browser step: run after it, a closed window would also wipe the tab's
  // title, because no termSession protects it.
  settleWindow(desktop.windows, target);
  // A browser started with a remote-debugging port names its tab; any other, its window title does.
  if (RunningApps::isBrowser(cls.instance, cls.className)) {
    // When no tab is found, the window title read above stays.
    if (auto tab = BrowserTabs::current(target.pid)) {
      target.browserTab = std::move(tab->ref);
      target.windowTitle = std::move(tab->title);
    }
  }
  done(std::move(target));
}

}  // namespace quindle::app
