// The field states of a running dictation: recording, recording while the hold key is held, the
// countdown before a paste, converting without a countdown; their texts; and the tip under the countdown.
#include "app/base/KeyHints.h"
#include "app/base/KeyNames.h"
#include "app/controller/DictationController.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "app/theme/Theme.h"

namespace quindle::app {

namespace {
using Kind = AppStatePhase::Kind;
}  // namespace

// Chooses and fills the field for a dictation that is recording, counting down or converting.
// refreshField reads the phase, then the hold flag or f_.countdownEnd, and passes control to the
// matching show method. Each of these builds its subtitle from the queue, the settings and the
// usable keys. While recording, a storage problem is put in front of that subtitle; during a
// countdown the hint says where the text will go, and a tip may follow below it. The dictation
// state is only read here, apart from the tip's own policy and its stored counter.
std::string DictationController::holdTipText() {
  return tr(
      core::LS("Woanders am Schreiben? «Einfügen» aus: der Text wird nur kopiert. «Abbrechen»: weg damit. Nochmals %1: "
               "neue Aufnahme, dieser Text kommt trotzdem an den Cursor.",
               KeyNames::hotKeyName()));
}

std::string DictationController::queueNote() const {
  if (ports_.settings.targetMode.get() != "cursor") {
    return tr(core::LS("Jede Aufnahme an ihr Ziel · gleiches Ziel: alles zusammen, sobald die letzte fertig ist"));
  }
  // Without a model the count is 0, which would reach the plural text below; the callers ask for
  // this note only once at least one dictation is queued.
  const int queued = f_.appState ? f_.appState->queuedCount() : 0;
  if (queued == 1) {
    return tr(core::LS("1 Diktat davor wird noch umgewandelt · beide kommen zusammen, sobald dieses fertig ist"));
  }
  return tr(core::LS("%1 Diktate davor werden noch umgewandelt · alle kommen zusammen, sobald das letzte fertig ist",
                     queued));
}

std::string DictationController::pasteHint() const {
  const bool autoPaste = ports_.settings.autoPaste.get();
  // The text is promised to a place only if one was captured. In the same mode without a target,
  // the hint falls through to the cursor wording.
  if (ports_.settings.targetMode.get() != "cursor" && autoPaste && pasteKeysUsable() && f_.target) {
    return tr(core::LS("Du kannst weiterarbeiten · der Text kommt ans Ziel"));
  }
  if (autoPaste && pasteKeysUsable()) {
    return ports_.settings.pressEnter.get() ? tr(core::LS("Setz den Cursor ans Ziel · danach Enter"))
                                            : tr(core::LS("Setz den Cursor ans Ziel"));
  }
  return tr(core::LS("Danach mit %1 einfügen", pasteKeys()));
}

void DictationController::showRecordingField() {
  std::string subtitle;
  // Waiting dictations matter more than the key help, so their note takes its place.
  if (f_.appState && f_.appState->queuedCount() >= 1) {
    subtitle = queueNote();
  } else if (!accessibilityUsable()) {
    subtitle = tr(core::LS("Zum Beenden nochmals %1 · Esc und %2 erst nach «Jetzt einrichten»", KeyNames::hotKeyName(),
                           KeyNames::holdKeyName()));
  } else {
    subtitle = KeyHints::recording();
  }
  withStorageProblem(subtitle);
  // The field gets no time limit while f_.awayFrom is set or earlier targets are still queued;
  // otherwise it is given 4.0.
  const bool stays = f_.awayFrom || !f_.queuedTargets.empty();
  ports_.field.show(dictationField("media-record", Theme::rec(), recTitle(), std::move(subtitle),
                                   stays ? std::nullopt : std::optional<double>(4.0)));
}

void DictationController::showHoldField() {
  std::string subtitle;
  if (f_.appState && f_.appState->queuedCount() >= 1) {
    subtitle = queueNote();
  } else if (ports_.settings.holdKey.get() == HoldKey::fn && PushToTalk::fnHasSystemAction()) {
    subtitle = tr(core::LS("Tipp: %1 in den Desktop-Einstellungen → Tastatur keine eigene Aktion geben",
                           KeyNames::holdKeyName()));
  } else {
    subtitle = tr(core::LS("Loslassen beendet · %1+Enter schickt ab · Esc bricht ab", KeyNames::holdKeyName()));
  }
  withStorageProblem(subtitle);
  ports_.field.show(
      dictationField("fn", Theme::rec(), recTitle() + tr(core::LS(", solange du hältst")), std::move(subtitle)));
}

void DictationController::withStorageProblem(std::string& subtitle) const {
  // A recording whose file cannot be written says so while it runs, first, not only once its text has come.
  const std::optional<std::string> problem = f_.appState ? f_.appState->storageProblem() : std::nullopt;
  // With problem "A" and subtitle "B" the result is "A · B"; an empty subtitle becomes just "A",
  // without a stray separator.
  if (problem) subtitle = subtitle.empty() ? *problem : *problem + " · " + subtitle;
}

void DictationController::showCountdown(const std::string& title) {
  const bool possible = pastingPossible();
  // A pause changes the field only where pasting is possible at all. The countdown end is passed
  // on here too, because the conversion goes on and only the paste is dropped.
  if (possible && f_.pasteHeld) {
    ports_.field.show(dictationField("media-playback-pause-circle", Theme::bronze(), tr(core::LS("Wird nur kopiert")),
                                     tr(core::LS("Danach selbst mit %1 einfügen", pasteKeys())), std::nullopt,
                                     f_.countdownEnd));
    return;
  }
  ports_.field.show(dictationField("waveform", Theme::dorv(), title, pasteHint(), std::nullopt, f_.countdownEnd));
  if (possible) showHoldTipIfNew();
}

void DictationController::refreshField() {
  if (phaseIs(Kind::recording)) {
    if (f_.holdDictation) {
      showHoldField();
    } else {
      showRecordingField();
    }
    return;
  }
  // Tested before the transcribing phase because a countdown can outlast the conversion: a
  // pendingPaste other than 0 means the text is ready and waits for the end.
  if (f_.countdownEnd) {
    showCountdown(f_.pendingPaste != 0 ? tr(core::LS("Text ist fertig")) : tr(core::LS("Wird umgewandelt …")));
    return;
  }
  if (phaseIs(Kind::transcribing)) {
    ports_.field.show(dictationField("waveform", Theme::dorv(), tr(core::LS("Wird umgewandelt …")),
                                     pastingPossible() ? tr(core::LS("Kommt gleich ans Ziel"))
                                                       : tr(core::LS("Danach mit %1 einfügen", pasteKeys()))));
  }
}

void DictationController::showHoldTipIfNew() {
  const int before = ports_.settings.holdTipShown.get();
  // The policy object is renewed with each recording, while the counter lives in the settings and
  // so carries over from one dictation to the next.
  const auto [tip, counter] = f_.holdTip.countdown(before, kHoldTipLimit);
  ports_.settings.holdTipShown.set(counter);
  if (!tip) return;
  // showCountdown runs again on every refresh or flipped switch, so the tip can come back with the
  // same counter; only a changed counter is logged.
  if (counter != before) {
    log("hold tip shown (" + std::to_string(counter) + " of " + std::to_string(kHoldTipLimit) + ")");
  }
  ports_.field.showTip(holdTipText());
}

}  // namespace quindle::app
