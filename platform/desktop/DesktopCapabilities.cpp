/*
 * Tries each means the desktop might offer and records what responds. The main probe fills one
 * capabilities struct from top to bottom: it opens the displays named in the environment, tests
 * the compositor sockets, queries the session bus, then checks the device nodes. A step that finds
 * nothing leaves its fields at their defaults and the next one still runs, so a silent display
 * does not hide the bus or the devices. Environment and device folders come in as parameters; the
 * overload without them supplies the process's own.
 */
#include "platform/desktop/DesktopCapabilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/desktop/atspi/BusConnection.h"
#include "platform/desktop/evdev/HoldKeyWatcher.h"
#include "platform/desktop/evdev/KeyCapabilities.h"
#include "platform/desktop/wayland/WaylandConnection.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop {

namespace {

// Tests the file type only and does not connect; stat follows symbolic links, so a link to a
// socket counts too.
bool isSocket(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Hyprland's command socket: in the runtime folder since 0.40, in /tmp before.
std::string hyprlandSocket(const EnvironmentLookup& env) {
  const std::string signature = env("HYPRLAND_INSTANCE_SIGNATURE");
  // The signature becomes one folder name in the path below, so a slash in it would lead outside
  // the hypr folder.
  if (signature.empty() || signature.find('/') != std::string::npos) return {};
  const std::string runtime = env("XDG_RUNTIME_DIR");
  for (const std::string& base : {runtime.empty() ? std::string() : runtime + "/hypr", std::string("/tmp/hypr")}) {
    // Without a runtime folder the first base is empty, and the path would otherwise start at the
    // file system root.
    if (base.empty()) continue;
    const std::string path = base + "/" + signature + "/.socket.sock";
    if (isSocket(path)) return path;
  }
  return {};
}

// The limit holds for each call: one ListNames and five portal reads can take 6 x 500 ms = 3 s at
// worst, besides connecting.
constexpr int kBusTimeoutMs = 500;

// Returns an empty variant on an error, a timeout or a reply not of `replyType`, so callers must
// test it before unpacking. A floating `parameters` is consumed by the call. The no-auto-start
// flag keeps the probe from launching services.
atspi::Variant call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
                    GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return atspi::Variant(reply);
}

void probeBus(const std::string& address, DesktopCapabilities& caps) {
  const auto bus = atspi::connect(address);
  if (!bus) return;
  const auto names = call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "ListNames", nullptr, "(as)");
  if (!names) return;
  bool portal = false;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(names.get(), "(as)", &iter);
  // "&s" borrows each string from `names`, which must therefore outlive the loop.
  while (g_variant_iter_loop(iter, "&s", &name)) {
    const std::string_view n(name);
    portal = portal || n == "org.freedesktop.portal.Desktop";
    caps.kwin = caps.kwin || n == "org.kde.KWin";
    // Either name sets this flag, while the next one needs the remote-desktop name itself: a bus
    // with only org.gnome.Shell gives true and false.
    caps.mutter = caps.mutter || n == "org.gnome.Mutter.RemoteDesktop" || n == "org.gnome.Shell";
    caps.mutterRemoteDesktop = caps.mutterRemoteDesktop || n == "org.gnome.Mutter.RemoteDesktop";
  }
  g_variant_iter_free(iter);
  if (!portal) return;
  constexpr std::array<const char*, 5> kPortals = {
      "org.freedesktop.portal.GlobalShortcuts", "org.freedesktop.portal.RemoteDesktop",
      "org.freedesktop.portal.Clipboard", "org.freedesktop.portal.InputCapture", "org.freedesktop.portal.Settings"};
  for (const char* interface : kPortals) {
    // Reading the version doubles as the test for presence: an interface that gives no reply gets
    // no entry in the map.
    const auto version =
        call(bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
             "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"), "(v)");
    if (!version) continue;
    GVariant* inner = nullptr;
    g_variant_get(version.get(), "(v)", &inner);
    if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
      caps.portals[interface] = g_variant_get_uint32(inner);
    }
    // Unpacking "v" hands over a reference, to be released even when the value has another type.
    if (inner != nullptr) g_variant_unref(inner);
  }
}

// A keyboard node among `devices.input`'s event nodes that this user may read.
bool keyboardReadable(const DeviceFolders& devices) {
  std::error_code error;
  // A folder that cannot be opened yields an empty range through `error`, and the answer is then
  // false.
  for (const auto& entry : std::filesystem::directory_iterator(devices.input, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("event", 0) != 0) continue;
    // For event3 this reads event3/device/capabilities/key under the sysfs folder. Checking the
    // keys first means that a readable mouse node does not count as a keyboard.
    std::ifstream in(std::filesystem::path(devices.sysfsInput) / name / "device/capabilities/key");
    std::ostringstream text;
    text << in.rdbuf();
    if (!evdev::KeyCapabilities::parse(text.str()).isKeyboardWith(evdev::kRightCtrl)) continue;
    if (::access(entry.path().c_str(), R_OK) == 0) return true;
  }
  return false;
}

}  // namespace

DesktopCapabilities probeDesktop(const EnvironmentLookup& env, const DeviceFolders& devices) {
  DesktopCapabilities caps;
  caps.sessionType = env("XDG_SESSION_TYPE");
  caps.currentDesktop = env("XDG_CURRENT_DESKTOP");
  caps.waylandDisplay = env("WAYLAND_DISPLAY");
  caps.x11Display = env("DISPLAY");
  std::string why;
  if (!caps.waylandDisplay.empty()) {
    if (const auto wayland = wayland::WaylandConnection::open(caps.waylandDisplay, why)) {
      caps.waylandAnswers = true;
      for (const char* interface :
           {kDataControlWlr, kDataControlExt, kVirtualKeyboard, kLayerShell, kForeignToplevel}) {
        // Only globals that were found get an entry, which lets hasGlobal test for the key alone.
        if (const auto g = wayland->global(interface)) caps.globals[interface] = g->version;
      }
    }
  }
  if (!caps.x11Display.empty()) caps.x11Answers = x11::X11Connection::open(caps.x11Display, why) != nullptr;
  const std::string sway = env("SWAYSOCK");
  if (isSocket(sway)) caps.swaySocket = sway;
  caps.hyprlandSocket = hyprlandSocket(env);
  const std::string bus = env("DBUS_SESSION_BUS_ADDRESS");
  if (!bus.empty()) probeBus(bus, caps);
  // Asks for permission without opening the node.
  caps.uinputWritable = ::access(devices.uinput.c_str(), W_OK) == 0;
  caps.keyboardsReadable = keyboardReadable(devices);
  return caps;
}

DesktopCapabilities probeDesktop() {
  return probeDesktop([](const char* name) {
    // A std::string must not be built from null, so an unset variable becomes empty, the same as
    // one set to nothing.
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  });
}

}  // namespace quindle::platform::desktop
