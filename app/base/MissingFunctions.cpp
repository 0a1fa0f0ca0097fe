#include "app/base/MissingFunctions.h"

#include "core/L10n.h"
#include "core/LS.h"

namespace quindle::app::MissingFunctions {

namespace desk = platform::desktop;
using core::LS;
using core::T;

std::string name(desk::DesktopFunction function) {
  switch (function) {
    case desk::DesktopFunction::keys:
      return T(LS("Tastenkürzel"));
    case desk::DesktopFunction::paste:
      return T(LS("Einfügen in Wayland-Fenster"));
    case desk::DesktopFunction::clipboard:
      return T(LS("Zwischenablage für Wayland-Fenster"));
    case desk::DesktopFunction::frontWindow:
      return T(LS("Fenster im Vordergrund"));
    case desk::DesktopFunction::holdKey:
      return T(LS("Haltetaste"));
  }
  return "?";
}

std::string fix(desk::Fix kind) {
  const std::string uinput =
      T(LS("Installiere die udev-Regel für /dev/uinput (%@, dann %@; siehe README) oder nutze einen Desktop, dessen "
           "RemoteDesktop-Portal die Erlaubnis behält (GNOME 45+, KDE 6+).",
           "cmake --install", "sudo udevadm trigger --sysname-match=uinput"));
  switch (kind) {
    case desk::Fix::none:
      return {};
    case desk::Fix::startInSession:
      return T(
          LS("Starte Quindle in der Desktop-Sitzung (mit DISPLAY, oder mit WAYLAND_DISPLAY unter sway oder "
             "Hyprland)."));
    case desk::Fix::startFromSway:
      return T(LS("Starte Quindle aus sway heraus, das ihm SWAYSOCK mitgibt: %@", "swaymsg exec quindle"));
    case desk::Fix::installXWayland:
      return T(LS("Installiere XWayland: %@", "sudo apt-get install xwayland"));
    case desk::Fix::shortcutsPortal:
      return T(
          LS("Sie brauchen das GlobalShortcuts-Portal (GNOME 48+, KDE Plasma 5.27+); bis dahin wirken sie nur "
             "in X11-Fenstern."));
    case desk::Fix::inputGroup:
      return T(
          LS("Für die Haltetaste allein: tritt der Gruppe input bei und melde dich neu an: %@ (Quindle liest "
             "dann die Tastaturen und sieht jede Taste, meldet aber nur die Haltetaste).",
             "sudo usermod -aG input $USER"));
    case desk::Fix::uinput:
      return uinput;
    case desk::Fix::uinputOrMutter:
      return uinput + " " + T(LS("Unter GNOME geht auch %@ in defaults.json.", "\"gnomeRemoteDesktop\": true"));
    case desk::Fix::x11Session:
      return T(
          LS("Unter GNOME und KDE noch nicht (eine spätere Version bringt es); melde dich bis dahin in der "
             "X11-Sitzung an («GNOME on Xorg», «Plasma (X11)»)."));
    case desk::Fix::compositorWithIpc:
      return T(LS("Nutze einen Compositor mit IPC und virtueller Tastatur (sway, Hyprland) oder eine X11-Sitzung."));
  }
  return {};
}

std::vector<std::string> lines(const desk::BackendChoice& choice) {
  std::vector<std::string> out;
  if (!choice.wayland) return out;
  for (const auto& f : choice.missing()) {
    std::string line = name(f.function);
    if (f.x11WindowsOnly) line += " " + T(LS("(nur X11-Fenster)"));
    const std::string what = fix(f.fixKind);
    out.push_back(what.empty() ? line : line + ": " + what);
  }
  return out;
}

}  // namespace quindle::app::MissingFunctions
