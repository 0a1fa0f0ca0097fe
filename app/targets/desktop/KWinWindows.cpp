/*
 * Answers from the window list the bridge holds, picking windows by process, number, focus and
 * overlay mark. A WindowId here is the number the bridge gives a window, so ids must come from
 * this source and not from another one. Readings take the list as it stands; activate() is the
 * method that waits, giving the bridge's list a chance to show the new focus before the targets
 * read it.
 */
#include "app/targets/desktop/KWinWindows.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/targets/claude/ClaudeTitles.h"
#include "app/targets/common/TargetText.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/desktop/DesktopEntries.h"

namespace quindle::app {

namespace kw = platform::desktop::kwin;
namespace x11 = platform::desktop::x11;

namespace {

// The pointer leads into `windows`, so each caller first stores the list in a local that outlives
// it.
const kw::KnownWindow* find(const std::vector<kw::KnownWindow>& windows, WindowId id) {
  const auto it = std::find_if(windows.begin(), windows.end(),
                               [id](const kw::KnownWindow& w) { return static_cast<WindowId>(w.number) == id; });
  return it != windows.end() ? &*it : nullptr;
}

// The process's windows, the one active last first (never active: the newest first).
std::vector<const kw::KnownWindow*> byRecency(const std::vector<kw::KnownWindow>& windows, int pid, bool normalOnly) {
  std::vector<const kw::KnownWindow*> out;
  for (const auto& w : windows) {
    // Process ids of 0 or less select nothing, which keeps windows without a known process from
    // being grouped together.
    if (pid > 0 && w.window.pid == pid && (!normalOnly || !w.window.overlay)) out.push_back(&w);
  }
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    // The number decides between equal times: windows 3 (since 50), 6 (since 0) and 8 (since 0)
    // come out as 3, 8, 6.
    return a->activeSince != b->activeSince ? a->activeSince > b->activeSince : a->number > b->number;
  });
  return out;
}

std::optional<std::string> oneLineTitle(const kw::KnownWindow& w) {
  if (w.window.caption.empty()) return std::nullopt;
  return TargetText::oneLine(w.window.caption);
}

}  // namespace

KWinWindows::KWinWindows(std::unique_ptr<kw::KWinBridge> bridge) : bridge_(std::move(bridge)) {}

// The resource name takes the place of the instance and the resource class that of the class;
// identification and the terminal check both rely on this order.
x11::WindowClass KWinWindows::classOf(const kw::KWinWindow& w) { return {w.resourceName, w.resourceClass}; }

std::optional<FrontApp> KWinWindows::frontmost() {
  const auto all = bridge_->windows();
  const auto it = std::find_if(all.begin(), all.end(), [](const kw::KnownWindow& w) { return w.focused; });
  if (it == all.end()) return std::nullopt;
  FrontApp app;
  app.pid = it->window.pid;
  app.window = static_cast<WindowId>(it->number);
  app.windowClass = classOf(it->window);
  // Must follow the class assignment, since the id and name are looked up from it.
  AppWindows::identify(app);
  return app;
}

std::vector<RunningApp> KWinWindows::runningApps(int ownPid) {
  auto all = bridge_->windows();
  // Our numbers grow with every window kwin reports: ascending, each application's oldest window first.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  std::vector<RunningApp> apps;
  std::set<int> seen;
  for (const auto& known : all) {
    const auto& w = known.window;
    // The insert stands last so that an overlay does not use up its process's one entry; a later
    // normal window can still list the application.
    if (w.pid == ownPid || w.overlay || !seen.insert(w.pid).second) continue;
    RunningApp app = RunningApps::ofWindow(w.pid, classOf(w));
    apps.push_back(std::move(app));
  }
  return apps;
}

std::vector<AppWindows::Win> KWinWindows::list(int pid) {
  std::vector<AppWindows::Win> out;
  if (pid <= 0) return out;
  for (const auto& w : bridge_->windows()) {
    if (w.window.pid != pid || w.window.overlay) continue;
    // Blanks are trimmed before the length is limited, so they neither count towards the 70
    // characters nor keep a blank title in the list.
    const std::string shown = TargetText::trimmed(TargetText::oneLine(w.window.caption));
    if (shown.empty()) continue;
    out.push_back({static_cast<WindowId>(w.number), TargetText::prefix(shown, AppWindows::kTitleLength)});
  }
  return out;
}

std::optional<WindowId> KWinWindows::focusedWindow(int pid) {
  const auto all = bridge_->windows();
  // Overlays stay in, so a dialog that has the focus is found.
  const auto mine = byRecency(all, pid, false);
  if (mine.empty()) return std::nullopt;
  // The focused window wins if the process has it; otherwise the one active last is taken.
  const auto focused = std::find_if(mine.begin(), mine.end(), [](const auto* w) { return w->focused; });
  return static_cast<WindowId>((focused != mine.end() ? *focused : mine.front())->number);
}

std::optional<WindowId> KWinWindows::mainWindow(int pid) {
  const auto all = bridge_->windows();
  // Overlays are left out, so an open dialog does not pass for the main window even while it has
  // the focus.
  const auto mine = byRecency(all, pid, true);
  if (mine.empty()) return std::nullopt;
  return static_cast<WindowId>(mine.front()->number);
}

std::optional<std::string> KWinWindows::title(WindowId window) {
  const auto all = bridge_->windows();
  const auto* w = find(all, window);
  return w != nullptr ? oneLineTitle(*w) : std::nullopt;
}

std::optional<int> KWinWindows::windowPid(WindowId window) {
  const auto all = bridge_->windows();
  const auto* w = find(all, window);
  if (w == nullptr) return std::nullopt;
  return w->window.pid;
}

bool KWinWindows::isNormalWindow(WindowId window) {
  const auto all = bridge_->windows();
  const auto* w = find(all, window);
  // False for a number that is no longer listed, as in overlayWindow(); a false here does not by
  // itself mean an overlay.
  return w != nullptr && !w->window.overlay;
}

bool KWinWindows::overlayWindow(WindowId window) {
  const auto all = bridge_->windows();
  const auto* w = find(all, window);
  return w != nullptr && w->window.overlay;
}

std::vector<WindowSource::OwnedWindow> KWinWindows::claudeTerminalWindows(int ownPid) {
  std::vector<OwnedWindow> out;
  for (const auto& w : bridge_->windows()) {
    const auto cls = classOf(w.window);
    if (w.window.pid == ownPid || !TerminalSessions::isTerminal(cls.instance, cls.className)) continue;
    const auto text = oneLineTitle(w);
    if (!text) continue;
    // Titles without the suffix give nothing and are skipped. The cut follows the test, so the
    // length limit cannot hide the suffix.
    if (auto rest = ClaudeTitles::withoutSuffix(*text)) {
      out.push_back(
          {w.window.pid, {static_cast<WindowId>(w.number), TargetText::prefix(*rest, AppWindows::kTitleLength)}});
    }
  }
  return out;
}

bool KWinWindows::activate(WindowId window) {
  if (!bridge_->activate(window)) return false;
  // kwin reports the activation on its own; the targets read the front window right after this.
  for (int round = 0; round < 3; ++round) {
    // The count is taken before the list, so it is never newer than the list examined with it; a
    // report arriving in between is not mistaken for one already seen.
    const auto seen = bridge_->reports();
    const auto all = bridge_->windows();
    const auto* w = find(all, window);
    // Stops when the window has gone, has the focus, or no further report came. Up to three rounds
    // are allowed because a report may concern some other change.
    if (w == nullptr || w->focused || !bridge_->waitForReport(seen)) break;
  }
  // True tells that the bridge carried out the activation, even if the focus was not seen to
  // arrive within the rounds.
  return true;
}

// kwin raises the window it activates.
void KWinWindows::raise(WindowId /*window*/) {}

}  // namespace quindle::app
