/*
 * Answers questions about windows by querying the X connection on each call; nothing is kept
 * between calls. Window titles pass through title(), which makes them fit for one line, before the
 * listings trim and shorten them. identify() needs only the window class filled in, so a source
 * other than X11 can use it too.
 */
#include "app/targets/desktop/AppWindows.h"

#include <algorithm>

#include "app/targets/claude/ClaudeTitles.h"
#include "app/targets/common/TargetText.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/desktop/DesktopEntries.h"

namespace quindle::app::AppWindows {
namespace x11 = platform::desktop::x11;

std::optional<FrontApp> frontmost(const X11Connection& connection) {
  const auto window = x11::activeWindow(connection);
  if (!window) return std::nullopt;
  const auto pid = x11::windowPid(connection, *window);
  if (!pid) return std::nullopt;
  FrontApp app;
  app.pid = *pid;
  app.window = *window;
  // A window without a class still counts as in front; identify() then falls back to the name
  // "App".
  app.windowClass = x11::windowClass(connection, *window).value_or(x11::WindowClass{});
  identify(app);
  return app;
}

void identify(FrontApp& app) {
  const auto& cls = app.windowClass;
  const auto entry = platform::desktop::entryForWindowClass(cls.instance, cls.className);
  const std::string& classText = !cls.className.empty() ? cls.className : cls.instance;
  if (entry) {
    app.appID = entry->id;
  } else if (!classText.empty()) {
    app.appID = classText;
  }
  // Id and name fall back separately: an entry with an empty name still gives the id, while the
  // name comes from the class.
  if (entry && !entry->name.empty()) {
    app.appName = TargetText::oneLine(entry->name);
  } else if (!classText.empty()) {
    app.appName = TargetText::oneLine(classText);
  } else {
    app.appName = "App";
  }
}

std::vector<Win> list(const X11Connection& connection, int pid) {
  std::vector<Win> windows;
  if (pid <= 0) return windows;
  for (const WindowId window : x11::clientList(connection)) {
    // A window that reports no process id compares unequal to `pid` and is left out as well.
    if (x11::windowPid(connection, window) != pid || !x11::isNormalWindow(connection, window)) continue;
    const auto text = title(connection, window);
    if (!text) continue;
    const std::string shown = TargetText::trimmed(*text);
    if (shown.empty()) continue;
    // Cut after trimming, so that leading spaces do not use up the allowed length.
    windows.push_back({window, TargetText::prefix(shown, kTitleLength)});
  }
  return windows;
}

std::optional<WindowId> focusedWindow(const X11Connection& connection, int pid) {
  if (pid <= 0) return std::nullopt;
  if (const auto active = x11::activeWindow(connection); active && x11::windowPid(connection, *active) == pid) {
    return active;
  }
  // With another process's window active, the topmost normal window of this one stands in. The
  // stacking list runs from bottom to top, hence the walk from its end.
  const auto stacking = x11::clientListStacking(connection);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (x11::windowPid(connection, *it) == pid && x11::isNormalWindow(connection, *it)) return *it;
  }
  return std::nullopt;
}

std::optional<std::string> title(const X11Connection& connection, WindowId window) {
  auto text = x11::windowTitle(connection, window);
  if (!text || text->empty()) return std::nullopt;
  return TargetText::oneLine(*text);
}

// Covers the terminals of all processes. The suffix has to come off before the title is cut, since
// a cut could remove the very ending that identifies the window; a title with nothing but the
// suffix is skipped.
std::vector<Win> claudeTerminalWindows(const X11Connection& connection) {
  std::vector<Win> windows;
  for (const WindowId window : x11::clientList(connection)) {
    const auto cls = x11::windowClass(connection, window);
    if (!cls || !TerminalSessions::isTerminal(cls->instance, cls->className)) continue;
    const auto text = title(connection, window);
    if (!text) continue;
    if (auto rest = ClaudeTitles::withoutSuffix(*text)) {
      windows.push_back({window, TargetText::prefix(*rest, kTitleLength)});
    }
  }
  return windows;
}

}  // namespace quindle::app::AppWindows
