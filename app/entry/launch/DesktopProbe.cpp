/*
 * Probes the desktop once, lets chooseBackends assign a backend to each function, and answers the
 * start's questions from that stored choice. The questions about keys compare the backend of one
 * or two functions, so they open nothing themselves.
 */
#include "app/entry/launch/DesktopProbe.h"

#include "platform/foundation/defaults/SettingsStore.h"

namespace quindle::app {

namespace desk = platform::desktop;

DesktopProbe DesktopProbe::run(const platform::defaults::SettingsStore& defaults) {
  DesktopProbe probe;
  probe.found = desk::probeDesktop();
  probe.backends = desk::chooseBackends(
      probe.found, {.gnomeRemoteDesktop = defaults.boolValue("gnomeRemoteDesktop").value_or(false)});
  return probe;
}

bool DesktopProbe::swayKeys() const { return backend(desk::DesktopFunction::keys) == desk::Backend::swayIpc; }

bool DesktopProbe::hyprlandKeys() const { return backend(desk::DesktopFunction::keys) == desk::Backend::hyprlandIpc; }

// Hot keys and hold key are assigned separately; the portal counts when it serves either.
bool DesktopProbe::portalKeys() const {
  return backend(desk::DesktopFunction::keys) == desk::Backend::globalShortcutsPortal ||
         backend(desk::DesktopFunction::holdKey) == desk::Backend::globalShortcutsPortal;
}

bool DesktopProbe::deviceKeys() const {
  return backend(desk::DesktopFunction::holdKey) == desk::Backend::keyboardDevices;
}

std::vector<std::string> DesktopProbe::missingFunctions() const {
  std::vector<std::string> missing;
  if (!backends.displayProblem.empty()) missing.push_back(backends.displayProblem);
  // A display problem is listed on any session, the functions only on a Wayland one. An entry
  // reads "name: fix", or "name (X11 windows only): fix" for a partial one.
  if (!backends.wayland) return missing;
  for (const auto& f : backends.missing()) {
    missing.push_back(std::string(desk::functionName(f.function)) + (f.x11WindowsOnly ? " (X11 windows only)" : "") +
                      ": " + f.fix);
  }
  return missing;
}

}  // namespace quindle::app
