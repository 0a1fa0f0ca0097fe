#include "app/keys/KeyReports.h"

namespace quindle::app {

namespace {

// Where a desktop's own means serve a function, X11's reach only XWayland's windows and a key that the
// compositor or the portal took never gets there: those are what the user meets.
WorkingKeys::Hold holdOf(HoldKey setting, const KeyReports& r, std::string& why) {
  if (setting == HoldKey::off) {
    why = "in den Einstellungen ausgeschaltet";
    return WorkingKeys::Hold::none;
  }
  const WorkingKeys::Hold key =
      setting == HoldKey::rightOption ? WorkingKeys::Hold::rightAlt : WorkingKeys::Hold::rightCtrl;
  if (r.devices) return key;
  if (r.compositor) {
    if (r.compositorHold) return key;
    why = "der Desktop hat die Taste nicht vergeben";
    return WorkingKeys::Hold::none;
  }
  if (r.portal) {
    if (r.portalBound == true && !r.portalHoldChord.empty()) return WorkingKeys::Hold::chord;
    if (!r.portalBound) {
      why = "wartet auf die Freigabe im Dialog des Desktops";
    } else {
      why = "der Desktop hat die Tastenkürzel abgelehnt";
    }
    return WorkingKeys::Hold::none;
  }
  if (r.x11Keys) return key;
  why = "kein X11-Bildschirm und kein Tastendienst des Desktops";
  return WorkingKeys::Hold::none;
}

std::string hotKeyOf(const KeyReports& r, std::string& why) {
  if (r.compositor) {
    if (!r.compositorHotKeys.empty()) return r.compositorHotKeys.front();
    why = "schon von deiner Desktop-Konfiguration belegt";
    return {};
  }
  if (r.portal) {
    if (r.portalBound == true && !r.portalHotKeys.empty()) return r.portalHotKeys.front();
    why = !r.portalBound ? "wartet auf die Freigabe im Dialog des Desktops"
                         : "der Desktop hat die Tastenkürzel abgelehnt";
    return {};
  }
  if (r.x11Keys) {
    if (!r.x11HotKeys.empty()) return r.x11HotKeys.front();
    why = "von einem anderen Programm belegt";
    return {};
  }
  why = "kein X11-Bildschirm und kein Tastendienst des Desktops";
  return {};
}

}  // namespace

WorkingKeys workingKeysFor(HoldKey setting, const KeyReports& reports) {
  WorkingKeys keys;
  keys.hold = holdOf(setting, reports, keys.holdWhy);
  if (keys.hold == WorkingKeys::Hold::chord) keys.holdChord = reports.portalHoldChord;
  keys.hotKey = hotKeyOf(reports, keys.hotKeyWhy);
  return keys;
}

}  // namespace quindle::app
