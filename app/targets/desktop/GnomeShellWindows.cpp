/*
 * Answers questions about windows by asking the shell client anew each time and filtering or
 * sorting the reply by process, id and overlay mark. No window list is kept between calls, so two
 * questions in a row may see different windows. The state that does carry over is reported_: a
 * failed call logs and sets it, and an answered list, front window or activation clears it.
 */
#include "app/targets/desktop/GnomeShellWindows.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/base/Log.h"
#include "app/targets/claude/ClaudeTitles.h"
#include "app/targets/common/TargetText.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/desktop/DesktopEntries.h"

namespace quindle::app {

namespace sh = platform::desktop::shell;
namespace x11 = platform::desktop::x11;

namespace {

// The result points into `all`, so callers hold the list in a local variable for as long as they
// use the window.
const sh::ShellWindow* find(const sh::ShellWindowList& all, WindowId id) {
  const auto it = std::find_if(all.windows.begin(), all.windows.end(),
                               [id](const sh::ShellWindow& w) { return static_cast<WindowId>(w.id) == id; });
  return it != all.windows.end() ? &*it : nullptr;
}

// The process's windows, the one used last first.
std::vector<const sh::ShellWindow*> byRecency(const sh::ShellWindowList& all, int pid, bool normalOnly) {
  std::vector<const sh::ShellWindow*> out;
  for (const auto& w : all.windows) {
    // A pid of 0 or less matches nothing, so windows that name no process are not taken for one
    // application's.
    if (pid > 0 && w.pid == pid && (!normalOnly || !w.overlay)) out.push_back(&w);
  }
  // Larger userTime comes first; the stable sort leaves windows with equal times in the shell's
  // order.
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->userTime > b->userTime; });
  return out;
}

std::optional<std::string> oneLineTitle(const sh::ShellWindow& w) {
  if (w.title.empty()) return std::nullopt;
  return TargetText::oneLine(w.title);
}

}  // namespace

GnomeShellWindows::GnomeShellWindows(std::unique_ptr<sh::ShellWindowsClient> client, LogLine log)
    : client_(std::move(client)), log_(std::move(log)) {
  // Calling an empty std::function throws, so a missing log line function is replaced here once
  // and failed() can call it without a check.
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

// An empty instance takes the class in its place: instance "" with class "foot" gives "foot" for
// both, so checks on either part have something to compare.
x11::WindowClass GnomeShellWindows::classOf(const sh::ShellWindow& w) {
  return {w.wmClassInstance.empty() ? w.wmClass : w.wmClassInstance, w.wmClass};
}

// Just the first failure of a run is logged. Without the flag each reading would repeat the line
// while the shell stays silent.
void GnomeShellWindows::failed(const std::string& why) {
  if (reported_) return;
  reported_ = true;
  log_("windows on GNOME unavailable: " + why);
}

sh::ShellWindowList GnomeShellWindows::windows() {
  std::string why;
  auto all = client_->list(why);
  if (!all) {
    // The caller gets an empty list and cannot tell it from a desktop without windows; answering()
    // tells the two apart.
    failed(why);
    return {};
  }
  reported_ = false;
  return std::move(*all);
}

std::optional<FrontApp> GnomeShellWindows::frontmost() {
  std::string why;
  const auto front = client_->front(why);
  // An empty `front` has two meanings. With a reason in `why` the call failed and is reported;
  // without one there is simply no front window, and reported_ stays as it was.
  if (!why.empty()) failed(why);
  if (!front) return std::nullopt;
  reported_ = false;
  FrontApp app;
  app.pid = front->pid;
  app.window = static_cast<WindowId>(front->id);
  app.windowClass = classOf(*front);
  // Works from windowClass, so the class has to be set first.
  AppWindows::identify(app);
  return app;
}

std::vector<RunningApp> GnomeShellWindows::runningApps(int ownPid) {
  auto all = windows();
  // The shell's window ids grow with every window made: ascending, each application's oldest window first.
  std::sort(all.windows.begin(), all.windows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<RunningApp> apps;
  std::set<int> seen;
  for (const auto& w : all.windows) {
    // The pid is marked as seen last, after the other tests. If a process has an overlay with id 3
    // and a normal window with id 7, the overlay is skipped without claiming the pid, and window 7
    // still lists the application.
    if (w.pid == ownPid || w.overlay || !seen.insert(w.pid).second) continue;
    RunningApp app = RunningApps::ofWindow(w.pid, classOf(w));
    apps.push_back(std::move(app));
  }
  return apps;
}

std::vector<AppWindows::Win> GnomeShellWindows::list(int pid) {
  std::vector<AppWindows::Win> out;
  if (pid <= 0) return out;
  // Binding the loop to a member of the returned list keeps that whole temporary alive until the
  // loop ends.
  for (const auto& w : windows().windows) {
    if (w.pid != pid || w.overlay) continue;
    // Trimming comes before the cut, so leading blanks do not use up the 70 characters and a title
    // of blanks alone drops out.
    const std::string shown = TargetText::trimmed(TargetText::oneLine(w.title));
    if (shown.empty()) continue;
    out.push_back({static_cast<WindowId>(w.id), TargetText::prefix(shown, AppWindows::kTitleLength)});
  }
  return out;
}

std::optional<WindowId> GnomeShellWindows::focusedWindow(int pid) {
  const auto all = windows();
  // Overlays are included, as a dialog can hold the focus.
  const auto mine = byRecency(all, pid, false);
  if (mine.empty()) return std::nullopt;
  // `active` is the focused window of the whole desktop and may belong to another process. With
  // windows 4 (used last) and 9, an active id of 9 gives 9, while an id outside the process gives
  // 4.
  const auto focused = std::find_if(mine.begin(), mine.end(), [&](const auto* w) { return w->id == all.active; });
  return static_cast<WindowId>((focused != mine.end() ? *focused : mine.front())->id);
}

std::optional<WindowId> GnomeShellWindows::mainWindow(int pid) {
  const auto all = windows();
  const auto mine = byRecency(all, pid, true);
  if (mine.empty()) return std::nullopt;
  return static_cast<WindowId>(mine.front()->id);
}

std::optional<std::string> GnomeShellWindows::title(WindowId window) {
  const auto all = windows();
  const auto* w = find(all, window);
  return w != nullptr ? oneLineTitle(*w) : std::nullopt;
}

std::optional<int> GnomeShellWindows::windowPid(WindowId window) {
  const auto all = windows();
  const auto* w = find(all, window);
  if (w == nullptr) return std::nullopt;
  return w->pid;
}

bool GnomeShellWindows::isNormalWindow(WindowId window) {
  const auto all = windows();
  const auto* w = find(all, window);
  // An id no longer listed is neither normal nor an overlay, so this and overlayWindow() both
  // answer false for it.
  return w != nullptr && !w->overlay;
}

bool GnomeShellWindows::overlayWindow(WindowId window) {
  const auto all = windows();
  const auto* w = find(all, window);
  return w != nullptr && w->overlay;
}

std::vector<WindowSource::OwnedWindow> GnomeShellWindows::claudeTerminalWindows(int ownPid) {
  std::vector<OwnedWindow> out;
  for (const auto& w : windows().windows) {
    const auto cls = classOf(w);
    if (w.pid == ownPid || !TerminalSessions::isTerminal(cls.instance, cls.className)) continue;
    const auto text = oneLineTitle(w);
    if (!text) continue;
    // The suffix is looked for in the full title and the cut is made afterwards; cutting first
    // could remove the suffix of a long title and lose the window.
    if (auto rest = ClaudeTitles::withoutSuffix(*text)) {
      out.push_back({w.pid, {static_cast<WindowId>(w.id), TargetText::prefix(*rest, AppWindows::kTitleLength)}});
    }
  }
  return out;
}

bool GnomeShellWindows::activate(WindowId window) {
  std::string why;
  const auto found = client_->activate(static_cast<std::uint64_t>(window), why);
  // There are two levels of answer: an empty result means the call failed and is reported, while a
  // contained false is a proper reply from the shell, which clears reported_ and is handed on.
  if (!found) {
    failed(why);
    return false;
  }
  reported_ = false;
  return *found;
}

// The shell raises the window it activates.
void GnomeShellWindows::raise(WindowId /*window*/) {}

}  // namespace quindle::app
