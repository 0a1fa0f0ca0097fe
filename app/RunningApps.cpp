/*
 * Lists the applications that have ordinary windows open, as choices for the picker. list() walks
 * the X11 client list, folds the windows of one process into a single entry, and gives each entry
 * a name, a kind from its window class, and an icon. Entries keep the order in which their first
 * window appears in the client list.
 */
#include "app/RunningApps.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>

#include "app/ClaudeDesktop.h"
#include "app/TerminalSessions.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/desktop/x11/WindowIcon.h"

namespace quindle::app::RunningApps {
namespace x11 = platform::desktop::x11;
namespace {

// Window classes of the common browsers, in lower case.
constexpr std::array<std::string_view, 12> kBrowsers{
    "firefox",       "firefox-esr",    "navigator",      "chromium", "chromium-browser",   "google-chrome",
    "brave-browser", "vivaldi-stable", "microsoft-edge", "epiphany", "org.gnome.epiphany", "librewolf"};

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower() is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Takes the image by value so that its pixel vector can be moved into shared ownership instead of
// copied.
std::optional<TargetIcon> pixelsOf(std::optional<x11::IconImage> image) {
  if (!image) return std::nullopt;
  TargetIcon icon;
  icon.width = image->width;
  icon.height = image->height;
  icon.argb = std::make_shared<const std::vector<std::uint32_t>>(std::move(image->argb));
  return icon;
}

}  // namespace

bool isBrowser(std::string_view instance, std::string_view className) {
  const std::string a = lower(instance);
  const std::string b = lower(className);
  // Whole names are compared, not parts: "Firefox" matches, "firefox-beta" does not.
  return std::any_of(kBrowsers.begin(), kBrowsers.end(), [&](std::string_view name) { return a == name || b == name; });
}

// The first match wins, so a window class that fits several tests takes the earliest kind in this
// order.
RunningApp::Kind kindOf(std::string_view instance, std::string_view className) {
  if (ClaudeDesktop::isClaudeWindowClass(instance, className)) return RunningApp::Kind::claude;
  if (TerminalSessions::isTerminal(instance, className)) return RunningApp::Kind::terminal;
  if (isBrowser(instance, className)) return RunningApp::Kind::browser;
  return RunningApp::Kind::other;
}

std::vector<RunningApp> list(const X11Connection& connection, int ownPid) {
  std::vector<RunningApp> apps;
  // Holds indexes into apps rather than pointers, because push_back() may move the elements.
  std::map<int, std::size_t> byPid;
  for (const WindowId window : x11::clientList(connection)) {
    const auto pid = x11::windowPid(connection, window);
    // A window that names no process cannot be grouped and is left out, as are this program's own
    // windows.
    if (!pid || *pid == ownPid) continue;
    if (!x11::isNormalWindow(connection, window) || x11::skipsTaskbar(connection, window)) continue;
    if (const auto known = byPid.find(*pid); known != byPid.end()) {
      // A later window may carry the icon the first one lacks.
      auto& app = apps[known->second];
      // An entry with just a theme name counts as lacking an icon here, so real pixels from a
      // later window replace it.
      if (!app.icon || !app.icon->hasPixels()) {
        if (auto icon = pixelsOf(x11::windowIcon(connection, window, kIconSide))) app.icon = std::move(icon);
      }
      continue;
    }
    FrontApp identity;
    identity.pid = *pid;
    identity.windowClass = x11::windowClass(connection, window).value_or(x11::WindowClass{});
    AppWindows::identify(identity);
    RunningApp app;
    app.pid = *pid;
    app.appID = identity.appID.value_or("");
    // identify() falls back to "App"; the picker shows that itself, in the interface language.
    app.name = identity.appID ? identity.appName : "";
    app.kind = kindOf(identity.windowClass.instance, identity.windowClass.className);
    app.icon = pixelsOf(x11::windowIcon(connection, window, kIconSide));
    // With no pixels on the window, the desktop entry's icon name stands in; pickerIconImage()
    // resolves it when painting.
    if (!app.icon) {
      const auto entry =
          platform::desktop::entryForWindowClass(identity.windowClass.instance, identity.windowClass.className);
      if (entry && !entry->icon.empty()) app.icon = TargetIcon{0, 0, nullptr, entry->icon};
    }
    byPid.emplace(*pid, apps.size());
    apps.push_back(std::move(app));
  }
  return apps;
}

}  // namespace quindle::app::RunningApps
