/*
 * Assembles the tray menu as plain data from one snapshot of the application's state.
 * buildStatusMenu() appends the entries in display order, using small helpers that fill in one
 * entry each, and takes its status line from menuStatusLine(). Entries that depend on a situation,
 * such as cancelling or retrying, are left out when it does not hold, while an entry without an
 * action stays visible but disabled. Nothing is remembered here between two calls.
 */
#include "app/tray/StatusMenu.h"

#include <utility>

#include "app/base/KeyNames.h"
#include "app/tray/StatusItemIcon.h"
#include "core/L10n.h"

namespace quindle::app {

namespace {

using Kind = AppStatePhase::Kind;
using Entry = StatusMenuEntry;

std::string tr(const char* german) { return core::T(core::LS(german)); }

Entry item(std::string title, std::optional<StatusAction> action, std::string key = {}, bool checked = false) {
  Entry e;
  e.title = std::move(title);
  e.action = action;
  e.key = std::move(key);
  e.checked = checked;
  return e;
}

Entry separator() {
  Entry e;
  e.kind = Entry::Kind::separator;
  return e;
}

// The value tells the shapes apart, since they share one action. A shape is ticked only while the
// field is not minimised, so at most one of the submenu's four entries carries a tick.
Entry shape(const char* title, const char* value, const StatusMenuState& s) {
  Entry e = item(tr(title), StatusAction::pickShape, {}, s.hudLayout == value && !s.hudMinimized);
  e.value = value;
  return e;
}

}  // namespace

std::string menuStatusLine(AppStatePhase::Kind phase, double elapsed, int queuedCount) {
  switch (phase) {
    case Kind::downloadingModel:
      return tr("Wird eingerichtet …");
    case Kind::recording:
      return core::T(core::LS("Aufnahme läuft · %1", StatusItemIcon::format(elapsed)));
    case Kind::transcribing:
      return tr("Wird umgewandelt …");
    case Kind::error:
      return tr("Das hat nicht geklappt");
    // Both resting phases share the line below, where the queue decides: a count of 0 reads as
    // ready, a count of 2 as still converting. The other phases ignore the queue.
    case Kind::idle:
    case Kind::result:
      break;
  }
  return queuedCount < 1 ? tr("Bereit") : tr("Wandelt noch um");
}

StatusMenu buildStatusMenu(const StatusMenuState& s) {
  StatusMenu menu;
  Entry caption = item(tr("ALLES BLEIBT AUF DEINEM COMPUTER"), std::nullopt);
  caption.style = Entry::Style::caption;
  menu.push_back(std::move(caption));
  Entry status = item(menuStatusLine(s.phase, s.elapsed, s.queuedCount), std::nullopt);
  status.style = Entry::Style::status;
  menu.push_back(std::move(status));
  menu.push_back(separator());

  const bool recording = s.phase == Kind::recording;
  menu.push_back(item(recording ? tr("Aufnahme beenden") : tr("Aufnahme starten"), StatusAction::toggleFromMenu,
                      KeyNames::hotKeyName()));
  // A pending paste can be cancelled too, even when the phase itself is neither recording nor
  // transcribing.
  if (recording || s.phase == Kind::transcribing || s.pendingPaste) {
    menu.push_back(item(tr("Abbrechen"), StatusAction::cancelFromMenu, KeyNames::escapeCap()));
  }
  if (s.holdOffered) {
    // The same action holds the paste and releases it again; only the wording follows pasteHeld.
    menu.push_back(item(s.pasteHeld ? tr("Diesmal doch einfügen") : tr("Diesmal nicht einfügen (nur kopieren)"),
                        StatusAction::holdFromMenu));
  }
  menu.push_back(separator());

  menu.push_back(item(tr("Einfügen"), StatusAction::toggleAutoPaste, {}, s.autoPaste));
  // Enter only acts after a paste: without pasting the switch is shown, but cannot be flipped.
  menu.push_back(
      item(tr("Enter"), s.autoPaste ? std::optional(StatusAction::togglePressEnter) : std::nullopt, {}, s.pressEnter));
  menu.push_back(separator());

  menu.push_back(item(tr("Quindle öffnen"), StatusAction::openWindow, KeyNames::chordWords("Ctrl+O")));
  menu.push_back(item(tr("Kleine Leiste zeigen"), StatusAction::showIdleField));
  menu.push_back(item(
      s.meetingActive ? tr("Meeting beenden und umwandeln") : tr("Meeting aufnehmen (Mikrofon + Ton des Computers)"),
      StatusAction::toggleMeeting));
  Entry shapes = item(tr("Form des Feldes"), std::nullopt);
  // The missing action does not disable this entry: the tray adapter handles submenus before it
  // looks at actions.
  shapes.kind = Entry::Kind::submenu;
  shapes.submenu = {shape("Gross", "wide", s), shape("Mini (Quadrat)", "square", s), shape("Hochkant", "tall", s),
                    item(tr("Minimiert (schmale Leiste)"), StatusAction::toggleMinimized, {}, s.hudMinimized)};
  menu.push_back(std::move(shapes));
  menu.push_back(
      item(s.fileWorking ? tr("Datei wird umgewandelt …") : tr("Datei umwandeln …"), StatusAction::openFileArea));
  menu.push_back(item(tr("Seiten"), StatusAction::openPagesArea));
  menu.push_back(item(tr("Verlauf"), StatusAction::openHistory));
  if (s.hasLastResult) menu.push_back(item(tr("Letzten Text kopieren"), StatusAction::copyLast));
  // A retry waits until no download, recording or conversion is under way. With samples kept, it
  // is offered after an error but not while transcribing.
  const bool settled = s.phase == Kind::idle || s.phase == Kind::result || s.phase == Kind::error;
  if (s.hasLastSamples && settled) {
    menu.push_back(item(tr("Letztes Diktat erneut umwandeln"), StatusAction::retryLast));
  }
  if (s.fieldDragged) {
    menu.push_back(item(tr("Schwebendes Feld wieder oben in die Mitte"), StatusAction::resetFieldPosition));
  }
  menu.push_back(separator());

  menu.push_back(item(tr("Einstellungen …"), StatusAction::openSettings, KeyNames::chordWords("Ctrl+,")));
  menu.push_back(item(tr("Quindle beenden"), StatusAction::quit, KeyNames::chordWords("Ctrl+Q")));
  return menu;
}

}  // namespace quindle::app
