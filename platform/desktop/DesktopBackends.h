// Which backend serves each desktop function, chosen once at start from what the probe found: X11 where
// there is no Wayland session; on a Wayland session the compositor's own means (sway or Hyprland IPC for
// the keys and the front window, our KWin script for the front window on KDE and our Shell extension on GNOME, the
// virtual keyboard for pasting, data control for the clipboard), with X11 through XWayland behind them, which reaches
// X11 windows only. What is missing is named with what the user can do about it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/DesktopCapabilities.h"

namespace quindle::platform::desktop {

// keys: the hot keys; holdKey: the key held alone while speaking (on X11 and wlroots compositors the same
// means serve both; on GNOME and KDE the keyboard devices give a key held alone, the portal only chords).
enum class DesktopFunction { keys, paste, clipboard, frontWindow, holdKey };
enum class Backend {
  none,
  x11,
  swayIpc,
  hyprlandIpc,
  virtualKeyboard,
  dataControl,
  globalShortcutsPortal,
  keyboardDevices,
  uinput,
  remoteDesktopPortal,
  mutterRemoteDesktop,
  kwinScript,
  shellExtension,
};

// What the user chose in the settings file that the desktop cannot tell.
struct BackendPreferences {
  // GNOME's own remote-desktop API for pasting ("gnomeRemoteDesktop"): GNOME shows its screen-sharing
  // indicator while it is used, so only when asked for.
  bool gnomeRemoteDesktop = false;
};

// What the user can do about a missing function, by kind, so that the interface says it in its own
// language; FunctionChoice::fix keeps it in English words for the log.
enum class Fix {
  none,
  startInSession,     // start inside the desktop session
  startFromSway,      // sway gives SWAYSOCK to what it starts
  installXWayland,    // the clipboard of native windows comes through XWayland
  shortcutsPortal,    // a desktop with the GlobalShortcuts portal
  inputGroup,         // the keyboard devices, for the hold key alone
  uinput,             // the udev rule for /dev/uinput, or a RemoteDesktop portal that keeps its permission
  uinputOrMutter,     // the same, or GNOME's own remote-desktop API turned on in defaults.json
  x11Session,         // not yet on GNOME and KDE: their X11 session
  compositorWithIpc,  // a compositor with IPC and the virtual keyboard, or an X11 session
};

struct FunctionChoice {
  DesktopFunction function = DesktopFunction::keys;
  Backend backend = Backend::none;
  // On a Wayland session, an X11 backend reaches XWayland windows only: native windows miss the function.
  bool x11WindowsOnly = false;
  // When the function is missing (or reaches X11 windows only): what to do, a command to copy or a setting.
  std::string fix;
  Fix fixKind = Fix::none;
};

struct BackendChoice {
  bool wayland = false;                   // a Wayland session whose compositor answers
  std::vector<FunctionChoice> functions;  // one per DesktopFunction, in its order
  // A display named in the environment that does not answer, and what to do about it; empty when none.
  std::string displayProblem;
  // That display as the environment names it (the value of WAYLAND_DISPLAY, or of DISPLAY), for the
  // interface to say in its own language; at most one is set.
  std::string silentWaylandDisplay;
  std::string silentX11Display;

  [[nodiscard]] Backend backend(DesktopFunction function) const;
  // The functions that are missing, or reach X11 windows only on a Wayland session.
  [[nodiscard]] std::vector<FunctionChoice> missing() const;
};

[[nodiscard]] BackendChoice chooseBackends(const DesktopCapabilities& caps, const BackendPreferences& preferences = {});

inline constexpr const char* kGlobalShortcutsPortal = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kRemoteDesktopPortal = "org.freedesktop.portal.RemoteDesktop";

// The one log line with the probe's table: what was found and what was chosen.
[[nodiscard]] std::string probeTable(const DesktopCapabilities& caps, const BackendChoice& choice);

[[nodiscard]] const char* functionName(DesktopFunction function);
[[nodiscard]] const char* backendName(Backend backend);

}  // namespace quindle::platform::desktop
