#include "platform/desktop/DesktopBackends.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>

namespace quindle::platform::desktop {

namespace {

bool contains(const std::string& haystack, const char* needle) {
  std::string lower = haystack;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find(needle) != std::string::npos;
}

bool gnomeOrKde(const DesktopCapabilities& caps) {
  return caps.kwin || caps.mutter || contains(caps.currentDesktop, "kde") || contains(caps.currentDesktop, "gnome");
}

constexpr const char* kInputGroupFix =
    "for the hold key alone, join the input group and log in again: sudo usermod -aG input $USER (Quindle then "
    "reads the keyboards, which lets it see every key; it reports only the hold key)";
constexpr const char* kUinputFix =
    "install the udev rule for /dev/uinput (cmake --install, then sudo udevadm trigger --sysname-match=uinput; see "
    "the README), or use a desktop whose RemoteDesktop portal keeps its permission (GNOME 45+, KDE 6+)";

// What a user of this desktop does when the compositor offers no means of its own for `function`.
std::pair<Fix, std::string> waylandFix(const DesktopCapabilities& caps, DesktopFunction function) {
  if (contains(caps.currentDesktop, "sway") && caps.swaySocket.empty() &&
      (function == DesktopFunction::keys || function == DesktopFunction::frontWindow ||
       function == DesktopFunction::holdKey)) {
    return {Fix::startFromSway, "start Quindle from sway, which gives it SWAYSOCK: swaymsg exec quindle"};
  }
  if (function == DesktopFunction::clipboard) {
    if (caps.x11Answers) return {Fix::none, {}};
    return {Fix::installXWayland, "install XWayland: sudo apt-get install xwayland"};
  }
  if (gnomeOrKde(caps)) {
    switch (function) {
      case DesktopFunction::keys:
        return {Fix::shortcutsPortal,
                "the hot keys need the GlobalShortcuts portal (GNOME 48+, KDE Plasma 5.27+); until then they reach "
                "X11 windows only"};
      case DesktopFunction::holdKey:
        return {Fix::inputGroup, kInputGroupFix};
      case DesktopFunction::paste:
        if (caps.mutterRemoteDesktop) {
          return {Fix::uinputOrMutter,
                  std::string(kUinputFix) + "; on GNOME also \"gnomeRemoteDesktop\": true in defaults.json"};
        }
        return {Fix::uinput, kUinputFix};
      default:
        return {Fix::x11Session,
                "not yet on GNOME and KDE (a later version adds it); for now log in to the X11 session "
                "(\"GNOME on Xorg\", \"Plasma (X11)\")"};
    }
  }
  if (function == DesktopFunction::holdKey) return {Fix::inputGroup, kInputGroupFix};
  if (function == DesktopFunction::paste) return {Fix::uinput, kUinputFix};
  return {Fix::compositorWithIpc,
          "use a compositor with IPC and the virtual keyboard (sway, Hyprland), or an X11 session"};
}

FunctionChoice x11OrMissing(const DesktopCapabilities& caps, DesktopFunction function, bool wayland) {
  FunctionChoice c{function, Backend::none, false, {}, Fix::none};
  if (caps.x11Answers) {
    c.backend = Backend::x11;
    c.x11WindowsOnly = wayland;
  }
  if (wayland && (c.backend == Backend::none || c.x11WindowsOnly)) {
    std::tie(c.fixKind, c.fix) = waylandFix(caps, function);
  }
  if (!wayland && c.backend == Backend::none) {
    c.fixKind = Fix::startInSession;
    c.fix = "start Quindle inside the desktop session (with DISPLAY, or WAYLAND_DISPLAY on sway or Hyprland)";
  }
  return c;
}

// The means a Wayland compositor gives `function` beyond X11, the best first; none when it gives none.
Backend waylandBackend(const DesktopCapabilities& caps, const BackendPreferences& preferences,
                       DesktopFunction function) {
  const Backend compositorIpc = !caps.swaySocket.empty()       ? Backend::swayIpc
                                : !caps.hyprlandSocket.empty() ? Backend::hyprlandIpc
                                                               : Backend::none;
  const bool shortcutsPortal = caps.portals.contains(kGlobalShortcutsPortal);
  switch (function) {
    case DesktopFunction::frontWindow:
      if (compositorIpc != Backend::none) return compositorIpc;
      if (caps.kwin) return Backend::kwinScript;
      // Whether the extension is enabled is asked when the windows are opened: a missing one is said then.
      return caps.mutter || contains(caps.currentDesktop, "gnome") ? Backend::shellExtension : Backend::none;
    case DesktopFunction::keys:
      if (compositorIpc != Backend::none) return compositorIpc;
      return shortcutsPortal ? Backend::globalShortcutsPortal : Backend::none;
    case DesktopFunction::holdKey:
      if (compositorIpc != Backend::none) return compositorIpc;
      if (caps.keyboardsReadable) return Backend::keyboardDevices;
      // The portal binds chords only: the hold key becomes a chord the desktop lets the user choose.
      return shortcutsPortal ? Backend::globalShortcutsPortal : Backend::none;
    case DesktopFunction::paste: {
      if (caps.hasGlobal(kVirtualKeyboard)) return Backend::virtualKeyboard;
      if (caps.uinputWritable) return Backend::uinput;
      // Version 2 brought restore tokens: one dialog, then none.
      const auto portal = caps.portals.find(kRemoteDesktopPortal);
      if (portal != caps.portals.end() && portal->second >= 2) return Backend::remoteDesktopPortal;
      if (preferences.gnomeRemoteDesktop && caps.mutterRemoteDesktop) return Backend::mutterRemoteDesktop;
      return Backend::none;
    }
    case DesktopFunction::clipboard:
      // Either protocol: the clipboard picks the staging one when both are offered.
      return caps.hasGlobal(kDataControlExt) || caps.hasGlobal(kDataControlWlr) ? Backend::dataControl : Backend::none;
  }
  return Backend::none;
}

}  // namespace

const char* functionName(DesktopFunction function) {
  switch (function) {
    case DesktopFunction::keys:
      return "keys";
    case DesktopFunction::paste:
      return "paste";
    case DesktopFunction::clipboard:
      return "clipboard";
    case DesktopFunction::frontWindow:
      return "front-window";
    case DesktopFunction::holdKey:
      return "hold-key";
  }
  return "?";
}

const char* backendName(Backend backend) {
  switch (backend) {
    case Backend::none:
      return "missing";
    case Backend::x11:
      return "x11";
    case Backend::swayIpc:
      return "sway-ipc";
    case Backend::hyprlandIpc:
      return "hyprland-ipc";
    case Backend::virtualKeyboard:
      return "virtual-keyboard";
    case Backend::dataControl:
      return "data-control";
    case Backend::globalShortcutsPortal:
      return "global-shortcuts-portal";
    case Backend::keyboardDevices:
      return "keyboard-devices";
    case Backend::uinput:
      return "uinput";
    case Backend::remoteDesktopPortal:
      return "remote-desktop-portal";
    case Backend::mutterRemoteDesktop:
      return "mutter-remote-desktop";
    case Backend::kwinScript:
      return "kwin-script";
    case Backend::shellExtension:
      return "shell-extension";
  }
  return "?";
}

Backend BackendChoice::backend(DesktopFunction function) const {
  for (const auto& f : functions) {
    if (f.function == function) return f.backend;
  }
  return Backend::none;
}

std::vector<FunctionChoice> BackendChoice::missing() const {
  std::vector<FunctionChoice> out;
  for (const auto& f : functions) {
    if (f.backend == Backend::none || f.x11WindowsOnly) out.push_back(f);
  }
  return out;
}

BackendChoice chooseBackends(const DesktopCapabilities& caps, const BackendPreferences& preferences) {
  BackendChoice choice;
  choice.wayland = caps.waylandAnswers;
  if (!caps.waylandDisplay.empty() && !caps.waylandAnswers) {
    choice.displayProblem = "WAYLAND_DISPLAY=" + caps.waylandDisplay +
                            " does not answer; start Quindle inside the session, or without it: unset WAYLAND_DISPLAY";
    choice.silentWaylandDisplay = caps.waylandDisplay;
  } else if (!caps.x11Display.empty() && !caps.x11Answers && !caps.waylandAnswers) {
    choice.displayProblem = "DISPLAY=" + caps.x11Display + " does not answer; start Quindle inside the session";
    choice.silentX11Display = caps.x11Display;
  }
  const bool wayland = choice.wayland;
  for (const DesktopFunction function : {DesktopFunction::keys, DesktopFunction::paste, DesktopFunction::clipboard,
                                         DesktopFunction::frontWindow, DesktopFunction::holdKey}) {
    const Backend own = wayland ? waylandBackend(caps, preferences, function) : Backend::none;
    if (own != Backend::none) {
      choice.functions.push_back({function, own, false, {}, Fix::none});
    } else if (wayland && function == DesktopFunction::clipboard && caps.x11Answers) {
      // XWayland's selections are bridged to the Wayland ones: the X11 clipboard reaches every window.
      choice.functions.push_back({function, Backend::x11, false, {}, Fix::none});
    } else {
      choice.functions.push_back(x11OrMissing(caps, function, wayland));
    }
  }
  return choice;
}

std::string probeTable(const DesktopCapabilities& caps, const BackendChoice& choice) {
  auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  std::string line = "desktop probe: session=" + orDash(caps.sessionType) + " desktop=" + orDash(caps.currentDesktop);
  line += " WAYLAND_DISPLAY=" + orDash(caps.waylandDisplay) +
          (caps.waylandDisplay.empty() ? ""
           : caps.waylandAnswers       ? " (answers)"
                                       : " (no answer)");
  line += " DISPLAY=" + orDash(caps.x11Display) +
          (caps.x11Display.empty() ? ""
           : caps.x11Answers       ? " (answers)"
                                   : " (no answer)");
  line += " | globals:";
  for (const char* g : {kDataControlWlr, kDataControlExt, kVirtualKeyboard, kLayerShell, kForeignToplevel}) {
    const auto found = caps.globals.find(g);
    line += std::string(" ") + g + "=" + (found == caps.globals.end() ? "-" : "v" + std::to_string(found->second));
  }
  line += " | ipc: sway=" + std::string(caps.swaySocket.empty() ? "-" : "yes") +
          " hyprland=" + (caps.hyprlandSocket.empty() ? "-" : "yes");
  line += " | portals:";
  if (caps.portals.empty()) line += " -";
  for (const auto& [interface, version] : caps.portals) {
    const auto dot = interface.rfind('.');
    line += " " + interface.substr(dot == std::string::npos ? 0 : dot + 1) + "=v" + std::to_string(version);
  }
  line += std::string(" | kwin=") + (caps.kwin ? "yes" : "-") + " mutter=" + (caps.mutter ? "yes" : "-");
  line += std::string(" | uinput=") + (caps.uinputWritable ? "writable" : "-") +
          " keyboards=" + (caps.keyboardsReadable ? "readable" : "-");
  line += " | chosen:";
  for (const auto& f : choice.functions) {
    line += std::string(" ") + functionName(f.function) + "=" + backendName(f.backend) +
            (f.x11WindowsOnly ? "(x11-windows-only)" : "");
  }
  return line;
}

}  // namespace quindle::platform::desktop
