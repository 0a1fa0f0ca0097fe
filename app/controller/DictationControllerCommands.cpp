// The key commands: the hot key, the hold key, the keys pressed with it, and Esc.
#include <chrono>

#include "app/base/KeyNames.h"
#include "app/controller/DictationController.h"
#include "app/model/Settings.h"
#include "app/theme/Theme.h"

namespace quindle::app {

namespace {

using Kind = AppStatePhase::Kind;

constexpr int kKeyD = 2;
constexpr int kKeyV = 9;

}  // namespace

// Both parts are needed: a countdown end, and either a conversion still running or a paste still
// scheduled. A pendingPaste of 0 means none is scheduled, so a countdown end left over in the idle
// phase does not count.
bool DictationController::holdPossible() const {
  return f_.countdownEnd.has_value() && (phaseIs(Kind::transcribing) || f_.pendingPaste != 0);
}

// Starts or stops by phase, and does nothing while the model downloads or a text converts. It uses
// f_.appState unchecked, so that must be set before the call.
void DictationController::recordingToggle() {
  switch (phaseKind()) {
    case Kind::recording:
      f_.appState->stopAndTranscribe();
      break;
    case Kind::downloadingModel:
    case Kind::transcribing:
      break;
    case Kind::idle:
    case Kind::result:
    case Kind::error:
      if (f_.appState->modelFailed()) {
        refuseRecording();
        break;
      }
      f_.appState->startRecording();
      break;
  }
}

void DictationController::refuseRecording() {
  // Cleared so that the later release of the hold key finds no hold dictation and holdEnded
  // returns at once.
  f_.holdDictation = false;
  f_.appState->startRecording();
  // Shown whether or not the window is in front: the key was pressed to speak, and nothing would be heard.
  FieldShow show =
      note("dialog-warning", Theme::rec(), tr(core::LS("Keine Aufnahme")),
           tr(core::LS("Das Sprachmodell lässt sich nicht laden · Klick: was hilft, steht im Quindle-Fenster")), 8.0);
  show.onTap = weakly([](DictationController& self) { self.openArea(0); });
  ports_.field.show(std::move(show));
}

void DictationController::hotKeyPressed() {
  log("hotkey pressed");
  if (!f_.appState) return;
  // Its keys are down now and their release is not seen.
  f_.keysUpAt.reset();
  // Comes before the toggle, which ignores a press during conversion; here the press queues the
  // running dictation and records the next.
  if (holdPossible() || phaseIs(Kind::transcribing)) {
    queueAndRecord(true);
    return;
  }
  if (phaseIs(Kind::downloadingModel)) {
    ports_.field.show(note("go-down-circle-filled", Theme::dorv(), tr(core::LS("Wird eingerichtet …")),
                           tr(core::LS("Das Sprachmodell lädt noch")), 2.0));
    return;
  }
  // A leftover hold mark would let the release of the hold key end a recording begun with the hot
  // key.
  if (!phaseIs(Kind::recording)) f_.holdDictation = false;
  recordingToggle();
  // The phase is read anew, since the toggle may have ended a recording or been refused.
  if (phaseIs(Kind::recording) && !windowInUse()) showRecordingField();
}

void DictationController::holdStarted() {
  if (!f_.appState) return;
  switch (phaseKind()) {
    case Kind::downloadingModel:
    case Kind::recording:
      return;
    case Kind::transcribing:
      f_.holdDictation = true;
      f_.holdStartedAt = ports_.scheduler.now();
      // No recording field is asked for, because the hold field follows right away.
      queueAndRecord(false);
      showHoldField();
      return;
    case Kind::idle:
    case Kind::result:
    case Kind::error:
      // A text still waiting for its countdown goes out now, ahead of the new recording. This
      // stands before the model check, so a failed model does not keep back a finished text.
      if (f_.pendingPaste != 0) {
        ports_.scheduler.cancel(f_.pendingPaste);
        f_.pendingPaste = 0;
        pasteNow(0, true, false);
      }
      if (f_.appState->modelFailed()) {
        refuseRecording();
        return;
      }
      f_.holdDictation = true;
      f_.holdStartedAt = ports_.scheduler.now();
      f_.appState->startRecording();
      showHoldField();
      return;
  }
}

void DictationController::holdEnded() {
  if (!f_.holdDictation || !phaseIs(Kind::recording)) return;
  // A hold shorter than kMinHoldSeconds counts as a slip and is dropped; one of exactly that
  // length is kept.
  if (f_.holdStartedAt && ports_.scheduler.now() - *f_.holdStartedAt < seconds(kMinHoldSeconds)) {
    holdAborted();
    return;
  }
  // keysUpWait counts from here. If keysHeld does not report the keys up, a text ready 0.10 s
  // after the release waits another 0.05 s, and one ready after 0.15 s or more does not wait.
  f_.keysUpAt = ports_.scheduler.now();
  recordingToggle();
}

// Touches only a recording begun by holding; one begun with the hot key goes on. The field closes
// without a note, unlike in cancelFromField.
void DictationController::holdAborted() {
  if (!f_.holdDictation || !phaseIs(Kind::recording)) return;
  f_.appState->cancelRecording(false);
  ports_.field.hide();
}

// Two codes have their own meaning; whatever else arrives is handled as Enter.
void DictationController::toggleKey(int keyCode) {
  if (!f_.appState) return;
  if (keyCode == kKeyD) {
    if (ports_.settings.targetMode.get() != "cursor") openPicker(f_.currentSlot);
    return;
  }
  if (keyCode == kKeyV) {
    const FieldBand band = fieldBand();
    // Goes through the band so that the key does just what the field's switch does. With autoPaste
    // on but the text held, insertOn is false, so the key lifts the hold instead of turning the
    // setting off.
    band.setInsert(!band.insertOn());
    log(std::string("keys: Einfügen ") + (ports_.settings.autoPaste.get() ? "an" : "aus"));
    refreshField();
    return;
  }
  // sendNow makes deliverResult skip the countdown and deliver press Return even with pressEnter
  // off. pasteHeld has to go too, or the text would only be copied.
  f_.sendNow = true;
  f_.pasteHeld = false;
  // The hold key and this one are still down; their release ends nothing more.
  f_.keysUpAt.reset();
  log(KeyNames::holdKeyName(KeyNames::Words::english) + " + Enter: recording ends, text goes out with Enter");
  recordingToggle();
}

// The recording is checked first, so Esc ends what is being spoken before it discards a converting
// or waiting text. With neither, only the field closes.
void DictationController::cancelFromField() {
  if (!f_.appState) return;
  if (phaseIs(Kind::recording)) {
    f_.appState->cancelRecording(true);
    ports_.field.show(note("window-close", Theme::rec(), tr(core::LS("Abgebrochen")),
                           tr(core::LS("Die Aufnahme liegt im Verlauf")), 2.2));
    return;
  }
  if (holdPossible() || phaseIs(Kind::transcribing)) {
    discard(false);
    return;
  }
  ports_.field.hide();
}

// A waiting text is pasted before the next recording starts; a dictation still converting is
// queued instead.
void DictationController::queueAndRecord(bool showField) {
  if (f_.pendingPaste != 0) {
    ports_.scheduler.cancel(f_.pendingPaste);
    f_.pendingPaste = 0;
    pasteNow(0, true, false);
    f_.appState->startRecording();
  } else if (!phaseIs(Kind::transcribing)) {
    f_.appState->startRecording();
  } else {
    cancelPendingPaste();
    if (ports_.field.tipVisible()) ports_.field.hideTip();
    // Target and slot are appended together, as queueItems matches them by index, and before the
    // next recording is asked for, while the fields still describe the converting dictation.
    f_.queuedTargets.push_back(f_.target);
    f_.queuedSlots.push_back(QueuedSlot{f_.currentSlot, f_.currentNumber});
    f_.appState->recordNextWhileConverting();
  }
  if (showField && !windowInUse()) showRecordingField();
}

void DictationController::discard(bool thenRecord) {
  (void)thenRecord;
  // Kept before the wait is cancelled, because the log and the note below still depend on whether
  // a text was ready.
  const bool textWaited = f_.pendingPaste != 0;
  if (textWaited) f_.appState->setStatus(f_.appState->lastEntryID(), tr(core::LS("verworfen, nicht eingefügt")));
  if (phaseIs(Kind::transcribing)) f_.appState->cancelTranscription();
  cancelPendingPaste();
  log(std::string("discarded by user (") + (textWaited ? "text was ready, not pasted" : "transcription stopped") + ")");
  ports_.field.show(note("window-close", Theme::rec(), tr(core::LS("Verworfen")),
                         textWaited ? tr(core::LS("Nicht eingefügt · der Text liegt im Verlauf"))
                                    : tr(core::LS("Die Aufnahme liegt im Verlauf")),
                         2.2));
}

}  // namespace quindle::app
