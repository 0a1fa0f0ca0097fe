// The tray icon's clicks, its status menu and the menu's actions, and the pause of a coming paste.
#include "app/controller/DictationController.h"
#include "app/field/FieldController.h"
#include "app/files/FileJobModel.h"
#include "app/model/Settings.h"
#include "app/theme/Theme.h"
#include "app/tray/StatusItem.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"

namespace quindle::app {

namespace {

using Kind = AppStatePhase::Kind;

// statusMenuState() only asks whether an array is stored under this key; the coordinates
// themselves are not read here.
constexpr std::string_view kFieldCornerKey = "hudTopLeft";

std::string onOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

// A right click opens the menu in any phase. A left click takes the first case that fits: pause or
// resume the coming paste, explain a model download, show that a conversion is running, and only
// then start or stop a recording.
void DictationController::handleStatusClick(bool menuClick) {
  log(std::string("status click: ") + (menuClick ? "right" : "left"));
  if (menuClick) {
    showStatusMenu();
    return;
  }
  if (!f_.appState) return;
  // Tested before the phases, so while a hold is possible a click never reaches recordingToggle(),
  // even when togglePasteHold() returns early because pasting is not possible.
  if (holdPossible()) {
    togglePasteHold();
    return;
  }
  if (phaseIs(Kind::downloadingModel)) {
    ports_.field.show(note("go-down-circle-filled", Theme::dorv(), tr(core::LS("Wird eingerichtet …")),
                           tr(core::LS("Das Sprachmodell lädt noch")), 2.0));
    return;
  }
  if (phaseIs(Kind::transcribing)) {
    // With a countdown end set, the countdown is shown instead of the short note, which would go
    // away after 1.6 s.
    if (f_.countdownEnd) {
      showCountdown(tr(core::LS("Wird umgewandelt …")));
    } else {
      ports_.field.show(note("waveform", Theme::dorv(), tr(core::LS("Wird noch umgewandelt …")),
                             tr(core::LS("Einen Moment, gleich fertig")), 1.6));
    }
    return;
  }
  // Cleared only when the click is about to start a recording; a click during a recording leaves
  // the flag as it was for the dictation being ended.
  if (!phaseIs(Kind::recording)) f_.holdDictation = false;
  recordingToggle();
  // The phase is read again because the toggle may have stopped a recording or not started one.
  // While the user works in the main window no field is drawn.
  if (phaseIs(Kind::recording) && !windowInUse()) showRecordingField();
}

std::string DictationController::menuStatusLine() const {
  // The app:: qualifier is needed: inside the class the plain name finds this member, which takes
  // no arguments, and hides the free function.
  return app::menuStatusLine(phaseKind(), f_.appState ? f_.appState->elapsed() : 0,
                             f_.appState ? f_.appState->queuedCount() : 0);
}

// Takes a snapshot for one opening of the menu. Without an app state the numbers are 0 and the
// last-result flags false.
StatusMenuState DictationController::statusMenuState() const {
  StatusMenuState s;
  s.phase = phaseKind();
  s.elapsed = f_.appState ? f_.appState->elapsed() : 0;
  s.queuedCount = f_.appState ? f_.appState->queuedCount() : 0;
  s.pendingPaste = f_.pendingPaste != 0;
  // The same two conditions guard togglePasteHold(), so the entry is offered when choosing it
  // would have an effect.
  s.holdOffered = holdPossible() && pastingPossible();
  s.pasteHeld = f_.pasteHeld;
  s.autoPaste = ports_.settings.autoPaste.get();
  s.pressEnter = ports_.settings.pressEnter.get();
  s.meetingActive = f_.fileJob && f_.fileJob->meetingActive();
  s.fileWorking = f_.fileJob && f_.fileJob->stage.get().kind == FileJobModel::Stage::Kind::working;
  s.hasLastResult = f_.appState && f_.appState->lastResult().has_value();
  s.hasLastSamples = f_.appState && f_.appState->hasLastSamples();
  const auto corner = ports_.defaults.object(kFieldCornerKey);
  // A missing value and one of another type both count as not dragged.
  s.fieldDragged = corner && corner->is_array();
  s.hudLayout = ports_.settings.hudLayout.get();
  s.hudMinimized = ports_.settings.hudMinimized.get();
  return s;
}

void DictationController::showStatusMenu() {
  if (!f_.statusItem) return;
  f_.statusItem->popUpMenu(buildStatusMenu(statusMenuState()));
}

// Flips the hold for this dictation and shows the countdown again with the new state. The pending
// paste is not cancelled here; only the flag changes.
void DictationController::togglePasteHold() {
  if (!holdPossible() || !pastingPossible()) return;
  f_.pasteHeld = !f_.pasteHeld;
  if (f_.pasteHeld) {
    if (ports_.field.tipVisible()) ports_.field.hideTip();
    // The user has done what the tip advises, so HoldTipPolicy::countdown() now answers no and
    // leaves its counter alone. Resuming the paste does not bring the tip back.
    f_.holdTip.dismissed = true;
  }
  log(f_.pasteHeld ? "auto-paste HELD for this dictation" : "auto-paste resumed for this dictation");
  // A non-zero pendingPaste means the text is ready and waits to be pasted; 0 means the conversion
  // is still running.
  showCountdown(f_.pendingPaste != 0 ? tr(core::LS("Text ist fertig")) : tr(core::LS("Wird umgewandelt …")));
}

// The tab is stored before the window is shown, and also when there is no window.
void DictationController::openArea(int tab) {
  (void)ports_.defaults.set("mainTab", platform::json::Value(tab));
  if (f_.mainWindow) f_.mainWindow->show();
}

// Only pickShape reads `value`; the other actions ignore it.
void DictationController::statusAction(StatusAction action, const std::optional<std::string>& value) {
  Settings& settings = ports_.settings;
  switch (action) {
    case StatusAction::toggleFromMenu:
      // Skips the checks for hold, download and conversion that a left click on the icon goes
      // through.
      if (f_.appState) recordingToggle();
      return;
    case StatusAction::cancelFromMenu:
      cancelFromField();
      return;
    case StatusAction::holdFromMenu:
      togglePasteHold();
      return;
    case StatusAction::toggleAutoPaste:
      settings.autoPaste.set(!settings.autoPaste.get());
      // Read back after the change, so the line names the new state: a setting that was off logs
      // "ON".
      log("auto-paste setting " + onOff(settings.autoPaste.get()) + " (tray menu)");
      return;
    case StatusAction::togglePressEnter:
      settings.pressEnter.set(!settings.pressEnter.get());
      log("press-enter setting " + onOff(settings.pressEnter.get()) + " (tray menu)");
      return;
    case StatusAction::openWindow:
      if (f_.mainWindow) f_.mainWindow->show();
      return;
    case StatusAction::showIdleField:
      showIdleField();
      return;
    case StatusAction::toggleMeeting:
      if (f_.fileJob) {
        if (f_.fileJob->meetingActive()) {
          f_.fileJob->stopMeeting();
        } else {
          f_.fileJob->startMeeting();
        }
      }
      // Runs after a start and a stop alike, and without a file job too.
      openArea(1);
      return;
    case StatusAction::pickShape:
      if (!value) return;
      // Set before the field is shown, so a hidden field comes up after the new layout is in
      // place.
      ports_.field.setLayout(*value);
      if (!ports_.field.fieldShown()) showIdleField();
      return;
    case StatusAction::toggleMinimized:
      settings.hudMinimized.set(!settings.hudMinimized.get());
      log(settings.hudMinimized.get() ? "field minimised to a bar" : "field expanded");
      ports_.field.redraw();
      if (!ports_.field.fieldShown()) showIdleField();
      return;
    case StatusAction::openFileArea:
      openArea(1);
      return;
    case StatusAction::openPagesArea:
      openArea(2);
      return;
    case StatusAction::openHistory:
      openHistory();
      return;
    case StatusAction::copyLast:
      if (f_.appState) f_.appState->copyResult();
      return;
    case StatusAction::retryLast:
      if (f_.appState) f_.appState->retryLastTranscription();
      return;
    case StatusAction::resetFieldPosition:
      FieldController::resetPosition(settings, ports_.defaults);
      log("field position reset to top centre");
      return;
    case StatusAction::openSettings:
      openSettings();
      return;
    case StatusAction::quit:
      // The tray ends the application itself.
      return;
  }
}

}  // namespace quindle::app
