/*
 * Answers questions about a sway session's windows by fetching the whole window tree over IPC and
 * picking from that snapshot, so no window state is kept between calls and two calls in a row may
 * see different trees. One connection is kept for the readings and for activate(), and ipc()
 * replaces it once it is broken. A failed request ends as an empty list, nothing or false, and
 * goes through failed(), which logs only the first failure until a reading succeeds.
 */
#include "app/targets/desktop/SwayWindows.h"

#include <algorithm>
#include <map>
#include <utility>

#include "app/base/Log.h"
#include "app/targets/claude/ClaudeTitles.h"
#include "app/targets/common/TargetText.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/desktop/wayland/SwayIpc.h"

namespace quindle::app {

namespace wl = platform::desktop::wayland;
namespace x11 = platform::desktop::x11;

namespace {

// The pointer leads into `windows`, so callers keep the vector in a local for as long as they use
// the result.
const wl::SwayWindow* find(const std::vector<wl::SwayWindow>& windows, WindowId id) {
  const auto it = std::find_if(windows.begin(), windows.end(),
                               [id](const wl::SwayWindow& w) { return static_cast<WindowId>(w.id) == id; });
  return it != windows.end() ? &*it : nullptr;
}

// The process's windows focused last first.
std::vector<const wl::SwayWindow*> byRecency(const std::vector<wl::SwayWindow>& windows, int pid, bool normalOnly) {
  // The pointers lead into `windows`, which must outlive the result. A pid of 0 or less matches
  // nothing, so windows without a known process are never lumped together as one application's.
  std::vector<const wl::SwayWindow*> out;
  for (const auto& w : windows) {
    if (pid > 0 && w.pid == pid && (!normalOnly || !w.overlay)) out.push_back(&w);
  }
  // A smaller recency means focused more recently: values 4, 0, 2 come out as 0, 2, 4.
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->recency < b->recency; });
  return out;
}

std::optional<std::string> oneLineTitle(const wl::SwayWindow& w) {
  if (w.title.empty()) return std::nullopt;
  return TargetText::oneLine(w.title);
}

}  // namespace

SwayWindows::SwayWindows(std::string socket, LogLine log, std::chrono::milliseconds replyLimit)
    : socket_(std::move(socket)), log_(std::move(log)), replyLimit_(replyLimit) {
  // Calling an empty std::function throws, so a default is put in place here and failed() can call
  // log_ unchecked.
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

// Defined here because the unique_ptr needs SwayIpc as a complete type to delete it, and the
// header only declares that class.
SwayWindows::~SwayWindows() = default;

// A Wayland client has one app id where X11 has an instance and a class. It fills both, so a
// lookup by either name finds it.
x11::WindowClass SwayWindows::classOf(const wl::SwayWindow& w) {
  if (!w.xwayland) return {w.appId, w.appId};
  return {w.x11Instance, w.x11Class};
}

// The pointer stays owned by ipc_ and may dangle after the next call, which can replace a broken
// connection. A failed connect leaves ipc_ null, so the next call tries again.
wl::SwayIpc* SwayWindows::ipc() {
  if (ipc_ && !ipc_->broken()) return ipc_.get();
  std::string why;
  ipc_ = wl::SwayIpc::connect(socket_, why);
  if (!ipc_) {
    failed(why);
    return nullptr;
  }
  // The limit belongs to the connection object, so every new connection has to be given it again.
  ipc_->replyLimit = replyLimit_;
  return ipc_.get();
}

void SwayWindows::failed(const std::string& why) {
  if (reported_) return;
  reported_ = true;
  log_("windows on sway unavailable: " + why);
}

std::vector<wl::SwayWindow> SwayWindows::windows() {
  auto* connection = ipc();
  if (connection == nullptr) return {};
  std::string why;
  const auto reply = connection->request(wl::SwayIpc::getTree, "", why);
  if (!reply) {
    failed(why);
    return {};
  }
  auto found = wl::swayWindows(*reply);
  // No windows can simply mean an empty desktop, whose reply is still a JSON object. Only text
  // that does not start with '{' is reported as garbage; the emptiness check keeps front() off an
  // empty string.
  if (found.empty() && !reply->empty() && reply->front() != '{') {
    failed("sway answered get_tree with something that is no tree");
    return {};
  }
  // Reset only after a reading got through, so a later outage is logged again. activate() leaves
  // the flag alone.
  reported_ = false;
  return found;
}

std::optional<FrontApp> SwayWindows::frontmost() {
  const auto all = windows();
  const auto it = std::find_if(all.begin(), all.end(), [](const wl::SwayWindow& w) { return w.focused; });
  if (it == all.end() || it->pid <= 0) return std::nullopt;
  FrontApp app;
  app.pid = it->pid;
  app.window = static_cast<WindowId>(it->id);
  app.windowClass = classOf(*it);
  AppWindows::identify(app);
  return app;
}

std::vector<RunningApp> SwayWindows::runningApps(int ownPid) {
  auto all = windows();
  // Container ids grow with every window made: ascending, they give each application's oldest window first.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<RunningApp> apps;
  std::map<int, std::size_t> byPid;
  for (const auto& w : all) {
    // The first window met decides for its process: ids 5, 7, 9 of processes 10, 20, 10 list 10,
    // then 20. Overlays are passed over before that, so a process showing nothing but dialogs is
    // not listed.
    if (w.pid <= 0 || w.pid == ownPid || w.overlay || byPid.count(w.pid) != 0) continue;
    RunningApp app = RunningApps::ofWindow(w.pid, classOf(w));
    byPid.emplace(w.pid, apps.size());
    apps.push_back(std::move(app));
  }
  return apps;
}

std::vector<AppWindows::Win> SwayWindows::list(int pid) {
  std::vector<AppWindows::Win> out;
  if (pid <= 0) return out;
  for (const auto& w : windows()) {
    if (w.pid != pid || w.overlay) continue;
    // Trimmed before the test for emptiness, so that a title of blanks alone counts as no title.
    const std::string shown = TargetText::trimmed(TargetText::oneLine(w.title));
    if (shown.empty()) continue;
    out.push_back({static_cast<WindowId>(w.id), TargetText::prefix(shown, AppWindows::kTitleLength)});
  }
  return out;
}

std::optional<WindowId> SwayWindows::focusedWindow(int pid) {
  const auto all = windows();
  // Overlays are included, unlike in mainWindow(), so a dialog with the focus is the answer and
  // not the window beneath it.
  const auto mine = byRecency(all, pid, false);
  if (mine.empty()) return std::nullopt;
  const auto focused = std::find_if(mine.begin(), mine.end(), [](const auto* w) { return w->focused; });
  return static_cast<WindowId>((focused != mine.end() ? *focused : mine.front())->id);
}

std::optional<WindowId> SwayWindows::mainWindow(int pid) {
  const auto all = windows();
  const auto mine = byRecency(all, pid, true);
  if (mine.empty()) return std::nullopt;
  return static_cast<WindowId>(mine.front()->id);
}

std::optional<std::string> SwayWindows::title(WindowId window) {
  const auto all = windows();
  const auto* w = find(all, window);
  return w != nullptr ? oneLineTitle(*w) : std::nullopt;
}

std::optional<int> SwayWindows::windowPid(WindowId window) {
  const auto all = windows();
  const auto* w = find(all, window);
  if (w == nullptr || w->pid <= 0) return std::nullopt;
  return w->pid;
}

// False for a window that is gone, as overlayWindow() is too, so neither is the negation of the
// other.
bool SwayWindows::isNormalWindow(WindowId window) {
  const auto all = windows();
  const auto* w = find(all, window);
  return w != nullptr && !w->overlay;
}

bool SwayWindows::overlayWindow(WindowId window) {
  const auto all = windows();
  const auto* w = find(all, window);
  return w != nullptr && w->overlay;
}

std::vector<WindowSource::OwnedWindow> SwayWindows::claudeTerminalWindows(int ownPid) {
  std::vector<OwnedWindow> out;
  for (const auto& w : windows()) {
    const auto cls = classOf(w);
    if (w.pid <= 0 || w.pid == ownPid || !TerminalSessions::isTerminal(cls.instance, cls.className)) continue;
    const auto text = oneLineTitle(w);
    if (!text) continue;
    // The suffix is checked on the whole title and the cut comes after, since cutting first could
    // remove the very suffix looked for.
    if (auto rest = ClaudeTitles::withoutSuffix(*text)) {
      out.push_back({w.pid, {static_cast<WindowId>(w.id), TargetText::prefix(*rest, AppWindows::kTitleLength)}});
    }
  }
  return out;
}

bool SwayWindows::activate(WindowId window) {
  auto* connection = ipc();
  if (connection == nullptr) return false;
  std::string why;
  // sway's criteria take the id as written; an id that names no container matches nothing.
  const auto results = connection->run("[con_id=" + std::to_string(window) + "] focus", why);
  if (!results) {
    failed(why);
    return false;
  }
  // A command that sway answered but refused is no connection failure: it returns false without a
  // log line.
  return !results->empty() && results->front().success;
}

// sway stacks no windows within a workspace: focusing one shows it.
void SwayWindows::raise(WindowId /*window*/) {}

}  // namespace quindle::app
