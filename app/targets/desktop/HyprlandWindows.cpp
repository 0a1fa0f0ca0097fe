/*
 * Turns replies from Hyprland's command socket into the windows and applications the targets ask
 * for. request() sends a command and reports a failed exchange, clients() parses the window list,
 * and most other methods pick from that list by process or address. Each question is a new
 * request, so nothing read earlier is reused. reported_ is shared by them all and is cleared once
 * a window reply has been understood.
 */
#include "app/targets/desktop/HyprlandWindows.h"

#include <algorithm>
#include <map>
#include <utility>

#include "app/base/Log.h"
#include "app/targets/claude/ClaudeTitles.h"
#include "app/targets/common/TargetText.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/desktop/wayland/HyprlandSocket.h"

namespace quindle::app {

namespace wl = platform::desktop::wayland;

namespace {

// A client is read with a single class, which stands for both instance and class so that the
// shared class checks can be used unchanged.
platform::desktop::x11::WindowClass classOf(const wl::HyprlandClient& c) { return {c.windowClass, c.windowClass}; }

// Points into `all`, which must stay alive and unchanged while the result is in use.
const wl::HyprlandClient* find(const std::vector<wl::HyprlandClient>& all, WindowId id) {
  const auto it = std::find_if(all.begin(), all.end(), [id](const auto& c) { return c.address == id; });
  return it != all.end() ? &*it : nullptr;
}

// The process's windows, focused last first (a window without a place in the history last).
std::vector<const wl::HyprlandClient*> byRecency(const std::vector<wl::HyprlandClient>& all, int pid) {
  std::vector<const wl::HyprlandClient*> out;
  for (const auto& c : all) {
    // Without the test for a positive pid, asking for pid 0 would gather unrelated windows that
    // report no process.
    if (pid > 0 && c.pid == pid) out.push_back(&c);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    // Lower history ids were focused more recently. A negative id is ranked as 1,000,000 to move
    // it to the end: ids 2, -1 and 0 come out as 0, 2, -1.
    const auto rank = [](int id) { return id < 0 ? 1'000'000 : id; };
    return rank(a->focusHistoryId) < rank(b->focusHistoryId);
  });
  return out;
}

}  // namespace

HyprlandWindows::HyprlandWindows(std::string socket, LogLine log, std::chrono::milliseconds replyLimit)
    : socket_(std::move(socket)), log_(std::move(log)), replyLimit_(replyLimit) {
  // failed() calls log_ unchecked, and an empty function would throw there.
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

void HyprlandWindows::failed(const std::string& why) {
  if (reported_) return;
  reported_ = true;
  log_("windows on Hyprland unavailable: " + why);
}

std::optional<std::string> HyprlandWindows::request(const std::string& text) {
  std::string why;
  auto reply = wl::hyprlandRequest(socket_, text, replyLimit_, why);
  // A reply does not clear reported_ here, because its content may still be unusable; the callers
  // clear it after parsing.
  if (!reply) failed(why);
  return reply;
}

std::vector<wl::HyprlandClient> HyprlandWindows::clients() {
  const auto reply = request("j/clients");
  if (!reply) return {};
  auto all = wl::hyprlandClients(*reply);
  // A reply that does not parse counts as a failure like a silent socket, under the same log-once
  // rule.
  if (!all) {
    failed("Hyprland answered j/clients with something that is no list of windows");
    return {};
  }
  reported_ = false;
  return std::move(*all);
}

std::optional<FrontApp> HyprlandWindows::frontmost() {
  const auto reply = request("j/activewindow");
  if (!reply) return std::nullopt;
  const auto active = wl::hyprlandActiveWindow(*reply);
  // A reply without a window ends here with no log line, and reported_ keeps its value.
  if (!active) return std::nullopt;
  reported_ = false;
  FrontApp app;
  app.pid = active->pid;
  app.window = static_cast<WindowId>(active->address);
  app.windowClass = classOf(*active);
  // Derives the application's id and name from windowClass, which must be filled in by now.
  AppWindows::identify(app);
  return app;
}

std::vector<RunningApp> HyprlandWindows::runningApps(int ownPid) {
  std::vector<RunningApp> apps;
  std::map<int, bool> seen;
  // Hyprland lists its clients in the order they were made: each application under its oldest window.
  for (const auto& c : clients()) {
    // Hidden clients are skipped before their pid is marked, so a process whose oldest window is
    // hidden is still listed by its next visible one.
    if (c.pid == ownPid || c.hidden || seen.contains(c.pid)) continue;
    seen[c.pid] = true;
    RunningApp app = RunningApps::ofWindow(c.pid, classOf(c));
    apps.push_back(std::move(app));
  }
  return apps;
}

std::vector<AppWindows::Win> HyprlandWindows::list(int pid) {
  std::vector<AppWindows::Win> out;
  if (pid <= 0) return out;
  for (const auto& c : clients()) {
    if (c.pid != pid) continue;
    // The title is made one line, then trimmed, then cut to length, so a title of blanks alone is
    // recognised as empty and left out.
    const std::string shown = TargetText::trimmed(TargetText::oneLine(c.title));
    if (shown.empty()) continue;
    out.push_back({static_cast<WindowId>(c.address), TargetText::prefix(shown, AppWindows::kTitleLength)});
  }
  return out;
}

std::optional<WindowId> HyprlandWindows::focusedWindow(int pid) {
  const auto all = clients();
  const auto mine = byRecency(all, pid);
  if (mine.empty()) return std::nullopt;
  // The order already puts the most recently focused window first, so no separate search for the
  // active window is needed.
  return static_cast<WindowId>(mine.front()->address);
}

// Clients carry no dialog mark to filter by, so the main window is the one focused last.
std::optional<WindowId> HyprlandWindows::mainWindow(int pid) { return focusedWindow(pid); }

std::optional<std::string> HyprlandWindows::title(WindowId window) {
  const auto all = clients();
  const auto* c = find(all, window);
  if (c == nullptr || c->title.empty()) return std::nullopt;
  return TargetText::oneLine(c->title);
}

std::optional<int> HyprlandWindows::windowPid(WindowId window) {
  const auto all = clients();
  const auto* c = find(all, window);
  return c != nullptr ? std::optional<int>(c->pid) : std::nullopt;
}

bool HyprlandWindows::isNormalWindow(WindowId window) {
  const auto all = clients();
  // Being listed is enough, in keeping with overlayWindow(), which is false for every id; an
  // address that has gone gives false.
  return find(all, window) != nullptr;
}

// Hyprland's clients say nothing of dialogs.
bool HyprlandWindows::overlayWindow(WindowId /*window*/) { return false; }

std::vector<WindowSource::OwnedWindow> HyprlandWindows::claudeTerminalWindows(int ownPid) {
  std::vector<OwnedWindow> out;
  for (const auto& c : clients()) {
    if (c.pid == ownPid || !TerminalSessions::isTerminal(c.windowClass, c.windowClass) || c.title.empty()) continue;
    // Tests the whole title for the suffix and shortens just what remains, so a long title does
    // not lose its suffix before the test.
    if (auto rest = ClaudeTitles::withoutSuffix(TargetText::oneLine(c.title))) {
      out.push_back({c.pid, {static_cast<WindowId>(c.address), TargetText::prefix(*rest, AppWindows::kTitleLength)}});
    }
  }
  return out;
}

bool HyprlandWindows::activate(WindowId window) {
  const auto reply = request("dispatch focuswindow " + wl::hyprlandAddress(window));
  // Success is exactly the reply "ok". Other text gives false without a log line, while a missing
  // reply was already reported by request().
  return reply && *reply == "ok";
}

// Focusing a window shows it; Hyprland has no raise of its own.
void HyprlandWindows::raise(WindowId /*window*/) {}

}  // namespace quindle::app
