/*
 * Turns the results of the start-up probe into lines for the user, each naming a function and,
 * where there is one, its remedy. lines() puts them together in a fixed order: a silent display,
 * the missing functions of a Wayland session, then the trouble with the front window. name() and
 * fix() translate the single parts, and the private helpers cover the two cases that do not come
 * from the probe's list of missing functions.
 */
#include "app/base/MissingFunctions.h"

#include <utility>

#include "core/L10n.h"
#include "core/LS.h"
#include "platform/desktop/shell/ShellWindowsClient.h"

namespace quindle::app::MissingFunctions {

namespace desk = platform::desktop;
using core::LS;
using core::T;

// The bare label, without colon or remedy: lines() and frontWindow() append the X11 note and the
// fix to it, so punctuation added here would land in the middle of their lines.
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
  // Reached only by a value outside the enumerators listed above, since each case returns.
  return "?";
}

// Commands and settings are passed as arguments for %1 and %2 rather than written into the
// sentence, so a translation cannot alter what the user has to type. An empty result means there
// is nothing to advise, and lines() then shows the name alone.
std::string fix(desk::Fix kind) {
  // Built ahead of the switch because two cases use it: uinput returns it as it is, uinputOrMutter
  // adds a second sentence.
  const std::string uinput =
      T(LS("Installiere die udev-Regel für /dev/uinput (%1, dann %2; siehe README) oder nutze einen Desktop, dessen "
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
      return T(LS("Starte Quindle aus sway heraus, das ihm SWAYSOCK mitgibt: %1", "swaymsg exec quindle"));
    case desk::Fix::installXWayland:
      return T(LS("Installiere XWayland: %1", "sudo apt-get install xwayland"));
    case desk::Fix::shortcutsPortal:
      return T(
          LS("Sie brauchen das GlobalShortcuts-Portal (GNOME 48+, KDE Plasma 5.27+); bis dahin wirken sie nur "
             "in X11-Fenstern."));
    // $USER stays literal in the text; the user's shell fills it in when the command is run.
    case desk::Fix::inputGroup:
      return T(
          LS("Für die Haltetaste allein: tritt der Gruppe input bei und melde dich neu an: %1 (Quindle liest "
             "dann die Tastaturen und sieht jede Taste, meldet aber nur die Haltetaste).",
             "sudo usermod -aG input $USER"));
    case desk::Fix::uinput:
      return uinput;
    case desk::Fix::uinputOrMutter:
      // The two sentences are separate table entries, joined here by a space.
      return uinput + " " + T(LS("Unter GNOME geht auch %1 in defaults.json.", "\"gnomeRemoteDesktop\": true"));
    case desk::Fix::x11Session:
      return T(
          LS("Unter GNOME und KDE noch nicht (eine spätere Version bringt es); melde dich bis dahin in der "
             "X11-Sitzung an («GNOME on Xorg», «Plasma (X11)»)."));
    case desk::Fix::compositorWithIpc:
      return T(LS("Nutze einen Compositor mit IPC und virtueller Tastatur (sway, Hyprland) oder eine X11-Sitzung."));
  }
  return {};
}

namespace {

// The display named in the environment that does not answer, with the command that starts without it.
std::string silentDisplay(const desk::BackendChoice& choice) {
  // Wayland is checked first and returns, so when both displays are silent only this one is named.
  // A silent "wayland-0" is shown as WAYLAND_DISPLAY=wayland-0, followed by the command that
  // unsets the variable. Two empty names give an empty string, which lines() leaves out.
  if (!choice.silentWaylandDisplay.empty()) {
    return T(LS("%1 antwortet nicht: Starte Quindle in der Desktop-Sitzung, oder ohne Wayland: %2",
                "WAYLAND_DISPLAY=" + choice.silentWaylandDisplay, "unset WAYLAND_DISPLAY"));
  }
  if (!choice.silentX11Display.empty())
    return T(LS("%1 antwortet nicht: Starte Quindle in der Desktop-Sitzung.", "DISPLAY=" + choice.silentX11Display));
  return {};
}

std::string frontWindow(const FrontWindowTrouble& trouble) {
  std::string line = name(desk::DesktopFunction::frontWindow);
  // Without the extension the X display's windows are still named, but none is brought back: the extension is
  // what is missing, whichever windows serve meanwhile.
  if (trouble.backend == desk::Backend::shellExtension) {
    // Returns before the X11 note is added, so x11WindowsKept has no effect on this text.
    return line + ": " +
           T(LS("Zurück zum Fenster, in dem ein Diktat begann, geht unter GNOME erst mit der Quindle-Erweiterung: "
                "gnome-extensions enable %1 (aktiv nach der nächsten Anmeldung). Bis dahin wird der Text dort nur "
                "kopiert.",
                desk::shell::kExtensionUuid));
  }
  // The note belongs to the label and must be added before the colon, which both returns below
  // append.
  if (trouble.x11WindowsKept) line += " " + T(LS("(nur X11-Fenster)"));
  if (trouble.backend == desk::Backend::kwinScript) {
    return line + ": " +
           T(LS("Quindles KWin-Skript ließ sich nicht laden (das Protokoll nennt den Grund). Ein Neustart von "
                "Quindle lädt es erneut."));
  }
  // Every backend other than the two handled above ends here, including the default none.
  return line + ": " +
         T(LS("Die Fenster des Desktops ließen sich nicht lesen (das Protokoll nennt den Grund). Ein Neustart von "
              "Quindle versucht es erneut."));
}

}  // namespace

// The result is empty when no display is silent, nothing is missing and no trouble is passed.
std::vector<std::string> lines(const desk::BackendChoice& choice, const std::optional<FrontWindowTrouble>& windows) {
  std::vector<std::string> out;
  if (std::string display = silentDisplay(choice); !display.empty()) out.push_back(std::move(display));
  // The list of missing functions is consulted only for a Wayland session; otherwise just the
  // silent display and the front window can add a line.
  if (choice.wayland) {
    for (const auto& f : choice.missing()) {
      std::string line = name(f.function);
      // Placed between name and colon, so a partly working function reads "<function> (nur
      // X11-Fenster): <fix>".
      if (f.x11WindowsOnly) line += " " + T(LS("(nur X11-Fenster)"));
      const std::string what = fix(f.fixKind);
      // Without a remedy the colon is dropped too, leaving just the name and its note.
      out.push_back(what.empty() ? line : line + ": " + what);
    }
  }
  if (windows) out.push_back(frontWindow(*windows));
  return out;
}

}  // namespace quindle::app::MissingFunctions
