// What the desktop the application starts on offers its desktop functions, as found once at start: the
// session, the displays that answer, the Wayland compositor's globals, the compositors' IPC sockets, the
// portals and the desktops' own D-Bus services. Plain data; DesktopBackends chooses from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace quindle::platform::desktop {

struct DesktopCapabilities {
  std::string sessionType;     // XDG_SESSION_TYPE ("wayland", "x11", or empty)
  std::string currentDesktop;  // XDG_CURRENT_DESKTOP
  std::string waylandDisplay;  // WAYLAND_DISPLAY as set
  std::string x11Display;      // DISPLAY as set
  bool waylandAnswers = false;
  bool x11Answers = false;
  // The compositor's globals of interest (interface -> version); empty without a Wayland display.
  std::map<std::string, std::uint32_t> globals;
  std::string swaySocket;      // SWAYSOCK, when it names a socket
  std::string hyprlandSocket;  // Hyprland's command socket, when it exists
  // The portal interfaces the session bus offers (e.g. "org.freedesktop.portal.GlobalShortcuts") with
  // their versions.
  std::map<std::string, std::uint32_t> portals;
  bool kwin = false;                 // org.kde.KWin is on the session bus
  bool mutter = false;               // org.gnome.Mutter.RemoteDesktop or org.gnome.Shell is on the session bus
  bool mutterRemoteDesktop = false;  // GNOME's own remote-desktop API (org.gnome.Mutter.RemoteDesktop)
  // The kernel's means, on any compositor: /dev/uinput writable (the udev rule gives the seat's user
  // access), and a keyboard among /dev/input/event* readable (the user is in the `input` group).
  bool uinputWritable = false;
  bool keyboardsReadable = false;

  [[nodiscard]] bool hasGlobal(const std::string& interface) const { return globals.contains(interface); }
};

// The Wayland globals the probe looks for.
inline constexpr const char* kDataControlWlr = "zwlr_data_control_manager_v1";
inline constexpr const char* kDataControlExt = "ext_data_control_manager_v1";
inline constexpr const char* kVirtualKeyboard = "zwp_virtual_keyboard_manager_v1";
inline constexpr const char* kLayerShell = "zwlr_layer_shell_v1";
inline constexpr const char* kForeignToplevel = "zwlr_foreign_toplevel_manager_v1";

// Reads an environment variable; empty when unset.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// Where the kernel's devices are; tests point these elsewhere.
struct DeviceFolders {
  std::string uinput = "/dev/uinput";
  std::string input = "/dev/input";
  std::string sysfsInput = "/sys/class/input";
};

// Probes the desktop named by `environment` (WAYLAND_DISPLAY, DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK,
// HYPRLAND_INSTANCE_SIGNATURE, DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP). Never
// waits long: a display or bus that does not answer counts as absent.
[[nodiscard]] DesktopCapabilities probeDesktop(const EnvironmentLookup& environment, const DeviceFolders& devices = {});
// The same for this process's environment.
[[nodiscard]] DesktopCapabilities probeDesktop();

}  // namespace quindle::platform::desktop
