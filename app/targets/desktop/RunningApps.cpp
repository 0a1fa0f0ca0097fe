/*
 * Builds the list of applications that have windows, each with a name, a kind and an icon. On X,
 * list() groups the window facts by process, identifies each process by its first window's class
 * and then has readIcons() fetch the pictures in batches. ofWindow() makes one entry from a pid
 * and class alone, for window sources without X pixels, and so uses the desktop entry's icon. Both
 * give the kind through kindOf().
 */
#include "app/targets/desktop/RunningApps.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <utility>

#include "app/targets/claude/ClaudeDesktop.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/desktop/x11/WindowFacts.h"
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
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes outside ASCII can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<TargetIcon> pixelsOf(std::optional<x11::IconImage> image) {
  if (!image) return std::nullopt;
  TargetIcon icon;
  icon.width = image->width;
  icon.height = image->height;
  // The pixels are moved into a shared constant buffer, so copies of the icon share it instead of
  // duplicating the image.
  icon.argb = std::make_shared<const std::vector<std::uint32_t>>(std::move(image->argb));
  return icon;
}

// An application as it is being listed: its windows (oldest first) and the class of the first.
struct Listed {
  RunningApp app;
  x11::WindowClass windowClass;
  // Never empty once listed: list() adds the first window before storing the entry, and
  // readIcons() relies on that for front() and begin() + 1.
  std::vector<WindowId> windows;
};

// Each application's icon: its first window's, else a later window's (one may carry the icon another lacks),
// else its desktop entry's theme icon. The first windows are read together, then the later windows of the
// applications still without pixels.
void readIcons(const X11Connection& connection, std::vector<Listed>& listed) {
  std::vector<WindowId> first;
  first.reserve(listed.size());
  for (const auto& l : listed) first.push_back(l.windows.front());
  auto firstIcons = x11::windowIcons(connection, first, kIconSide);
  std::vector<WindowId> later;
  std::vector<std::size_t> whose;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Icons are matched by position: firstIcons[i] belongs to the first window of listed[i], so
    // `first` must keep the order of `listed`.
    listed[i].app.icon = pixelsOf(std::move(firstIcons[i]));
    if (listed[i].app.icon) continue;
    later.insert(later.end(), listed[i].windows.begin() + 1, listed[i].windows.end());
    // Keeps `whose` parallel to `later`, naming the owner of each window. If application 0 has
    // windows A, B, C and application 2 has D, E, both without a first icon, `later` is B, C, E
    // and `whose` is 0, 0, 2.
    whose.insert(whose.end(), listed[i].windows.size() - 1, i);
  }
  auto laterIcons = x11::windowIcons(connection, later, kIconSide);
  for (std::size_t k = 0; k < later.size(); ++k) {
    auto& icon = listed[whose[k]].app.icon;
    // The earliest later window with an icon wins; those after it are ignored.
    if (!icon) icon = pixelsOf(std::move(laterIcons[k]));
  }
  for (auto& l : listed) {
    if (l.app.icon) continue;
    const auto entry = platform::desktop::entryForWindowClass(l.windowClass.instance, l.windowClass.className);
    // A theme icon carries just its name, with zero size and no pixel buffer.
    if (entry && !entry->icon.empty()) l.app.icon = TargetIcon{0, 0, nullptr, entry->icon};
  }
}

}  // namespace

bool isBrowser(std::string_view instance, std::string_view className) {
  const std::string a = lower(instance);
  const std::string b = lower(className);
  // Whole names are compared, not parts: "Google-chrome" matches once lowered, "firefox-nightly"
  // does not. Either half of the class may match.
  return std::any_of(kBrowsers.begin(), kBrowsers.end(), [&](std::string_view name) { return a == name || b == name; });
}

RunningApp::Kind kindOf(std::string_view instance, std::string_view className) {
  // The first match decides, so a class that fits several tests gets the earliest kind.
  if (ClaudeDesktop::isClaudeWindowClass(instance, className)) return RunningApp::Kind::claude;
  if (TerminalSessions::isTerminal(instance, className)) return RunningApp::Kind::terminal;
  if (isBrowser(instance, className)) return RunningApp::Kind::browser;
  return RunningApp::Kind::other;
}

RunningApp ofWindow(int pid, const x11::WindowClass& windowClass) {
  FrontApp identity;
  identity.pid = pid;
  identity.windowClass = windowClass;
  AppWindows::identify(identity);
  RunningApp app;
  app.pid = pid;
  app.appID = identity.appID.value_or("");
  // identify() falls back to "App"; the picker shows that itself, in the interface language.
  app.name = identity.appID ? identity.appName : "";
  app.kind = kindOf(identity.windowClass.instance, identity.windowClass.className);
  const auto entry =
      platform::desktop::entryForWindowClass(identity.windowClass.instance, identity.windowClass.className);
  if (entry && !entry->icon.empty()) app.icon = TargetIcon{0, 0, nullptr, entry->icon};
  return app;
}

std::vector<RunningApp> list(const X11Connection& connection, int ownPid) {
  std::vector<Listed> listed;
  // Holds positions rather than pointers, because `listed` may move its elements as it grows.
  std::map<int, std::size_t> byPid;
  const auto windows = x11::clientList(connection);
  for (auto& facts : x11::windowFacts(connection, windows)) {
    // A window without a pid cannot be assigned to an application. The pid test comes first
    // because the next one reads the value. Windows dropped here are not asked for an icon later
    // either.
    if (!facts.pid || *facts.pid == ownPid || !facts.normal || facts.skipsTaskbar) continue;
    if (const auto known = byPid.find(*facts.pid); known != byPid.end()) {
      listed[known->second].windows.push_back(facts.window);
      continue;
    }
    FrontApp identity;
    identity.pid = *facts.pid;
    // A window without a class is still listed, identified from an empty one.
    identity.windowClass = std::move(facts.windowClass).value_or(x11::WindowClass{});
    AppWindows::identify(identity);
    Listed l;
    l.app.pid = *facts.pid;
    l.app.appID = identity.appID.value_or("");
    // identify() falls back to "App"; the picker shows that itself, in the interface language.
    l.app.name = identity.appID ? identity.appName : "";
    l.app.kind = kindOf(identity.windowClass.instance, identity.windowClass.className);
    // Moves the class away, so it has to come after kindOf() has read it.
    l.windowClass = std::move(identity.windowClass);
    l.windows.push_back(facts.window);
    // The size before the push is the position the new entry will take; recorded after it, the
    // index would be one too high.
    byPid.emplace(*facts.pid, listed.size());
    listed.push_back(std::move(l));
  }
  // Needs each entry's windows and class, so it runs before the applications are moved out.
  readIcons(connection, listed);
  std::vector<RunningApp> apps;
  apps.reserve(listed.size());
  for (auto& l : listed) apps.push_back(std::move(l.app));
  return apps;
}

}  // namespace quindle::app::RunningApps
