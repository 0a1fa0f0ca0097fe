// The dictations converting behind the current one: where each text goes when it arrives, the text held
// back for a later dictation to the same place, and the note about the dictation before.
#include "app/controller/DictationController.h"
#include "app/model/Settings.h"
#include "app/targets/DictationTarget.h"
#include "app/theme/Theme.h"

namespace quindle::app {

namespace {

using Kind = AppStatePhase::Kind;
using Uuid = platform::uuid::Uuid;

}  // namespace

// Decides what happens to a text that finishes converting while later dictations are still under
// way. queuedResultArrived takes the oldest target from the queue, joins the text with one already
// held for the same place, and then either holds it in f_.carry or passes it to deliverQueued. A
// held text leaves f_.carry by joining the next queued text, by joining the current result in
// carryIntoResult, or on its own through deliverHeldAlone. Delivery ends at the cursor in
// queuedPasteHere or at the captured place through deliver, and showQueuedNote fits the outcome
// into whatever the field is showing.
bool DictationController::sameDestination(const std::shared_ptr<const DictationTarget>& a,
                                          const std::shared_ptr<const DictationTarget>& b) const {
  // In cursor mode every text goes where the cursor is: one place.
  if (ports_.settings.targetMode.get() == "cursor") return true;
  // Two missing targets count as the same place, one missing target does not.
  if (!a || !b) return !a && !b;
  // Once either side has a session, only the session ids decide; a target with a session never
  // equals one without.
  if (a->session || b->session) return a->session && b->session && a->session->id == b->session->id;
  // A pane, a tab and a session are each named by their own field; the process around them may differ.
  if (a->termSession && b->termSession) return *a->termSession == *b->termSession;
  if (a->browserTab && b->browserTab) return *a->browserTab == *b->browserTab;
  // Also reached when only one side names a pane or a tab; then process and window title must both
  // match.
  return a->pid == b->pid && a->windowTitle == b->windowTitle;
}

bool DictationController::laterDictationGoes(const std::shared_ptr<const DictationTarget>& dest) const {
  // queuedResultArrived has already removed the arriving text's own target, so what is left here
  // belongs to later dictations.
  for (const auto& later : f_.queuedTargets) {
    if (sameDestination(later, dest)) return true;
  }
  // f_.target counts only while its dictation is still recording or converting; after that no text
  // is to come that could take the held one along.
  if (phaseIs(Kind::recording) || phaseIs(Kind::transcribing)) return sameDestination(f_.target, dest);
  return false;
}

void DictationController::deliverHeldAlone() {
  if (!f_.carry) return;
  // Taken out and cleared before delivery starts, so the same text cannot be sent a second time.
  Carry held = std::move(*f_.carry);
  f_.carry.reset();
  log("held text delivered on its own");
  deliverQueued(held.text, std::nullopt, held.dest);
}

void DictationController::carryIntoResult() {
  if (!f_.carry) return;
  if (!sameDestination(f_.carry->dest, f_.target)) {
    deliverHeldAlone();
    return;
  }
  const std::string held = std::move(f_.carry->text);
  f_.carry.reset();
  // The joined text becomes part of the model's last result, which pasteNow reads, so this has to
  // happen before the paste.
  f_.appState->prependToLastResult(held);
  log("held text joined in front of this dictation, one prompt");
}

void DictationController::queuedResultArrived(const std::string& arrived, const std::optional<Uuid>& entry) {
  std::shared_ptr<const DictationTarget> dest;
  // Targets are used up in recording order, one per arriving result, even an empty one; skipping
  // one would send later texts to the wrong place. With an empty queue dest stays null, which
  // leads to a paste at the cursor.
  if (!f_.queuedTargets.empty()) {
    dest = f_.queuedTargets.front();
    f_.queuedTargets.erase(f_.queuedTargets.begin());
  }
  if (!f_.queuedSlots.empty()) f_.queuedSlots.erase(f_.queuedSlots.begin());

  std::string text = arrived;
  if (f_.carry) {
    if (sameDestination(f_.carry->dest, dest)) {
      // Held "A" and arriving "B" become "A\n\nB"; if nothing was recognised this time, "A" goes
      // on alone.
      text = text.empty() ? std::move(f_.carry->text) : f_.carry->text + "\n\n" + text;
      f_.carry.reset();
    } else {
      // The older text is for another place and is sent off before the new one is dealt with.
      deliverHeldAlone();
    }
  }

  // Example: A and B are queued for the place C is being recorded for. A is held, B arrives and
  // "A\n\nB" is held, and C's result takes both along. Without a later dictation to join, waiting
  // would have no end, so the text goes out now.
  if (text.empty() || !pastingPossible() || !laterDictationGoes(dest)) {
    deliverQueued(text, entry, dest);
    return;
  }

  // Both branches above have emptied f_.carry, so no held text is overwritten.
  f_.carry = Carry{text, dest};
  if (entry)
    f_.appState->setStatus(entry, tr(core::LS("wartet: kommt zusammen mit dem nächsten Diktat ans selbe Ziel")));
  log("queued result HELD: a later dictation has the same target «" + (dest ? dest->label() : "Cursor") +
      "», one prompt");
  const std::string subtitle =
      tr(core::LS("Aufnahme davor wartet · kommt zusammen mit dieser hinein, sobald sie fertig ist"));
  if (phaseIs(Kind::recording)) {
    const bool hold = f_.holdDictation;
    ports_.field.show(dictationField(hold ? "fn" : "media-record", Theme::rec(),
                                     hold ? recTitle() + tr(core::LS(", solange du hältst")) : recTitle(), subtitle));
  } else if (phaseIs(Kind::transcribing)) {
    ports_.field.show(dictationField("waveform", Theme::dorv(), tr(core::LS("Wird umgewandelt …")), subtitle));
  }
}

void DictationController::deliverQueued(const std::string& text, const std::optional<Uuid>& entry,
                                        const std::shared_ptr<const DictationTarget>& dest) {
  const DeliveryPorts& desk = ports_.delivery;
  if (!dest || text.empty() || !pastingPossible() || ports_.settings.targetMode.get() == "cursor" ||
      !desk.checkFrontmost) {
    queuedPasteHere(text, entry);
    return;
  }
  // Text, entry and target are captured by value, since the answer may come after the caller's
  // references have gone.
  desk.checkFrontmost(*dest, weakly([text, entry, dest](DictationController& self, bool inFront) {
    if (inFront) {
      self.queuedPasteHere(text, entry);
    } else {
      self.deliver(text, dest, entry, true);
    }
  }));
}

void DictationController::queuedPasteHere(const std::string& text, const std::optional<Uuid>& entry) {
  const DeliveryPorts& desk = ports_.delivery;
  std::string said;
  if (!text.empty()) {
    // Put on the clipboard before any check, so that the text can be pasted by hand if one of them
    // stops the paste.
    if (desk.setPasteboard) desk.setPasteboard(text);
    const bool possible = pastingPossible() && desk.paste;
    const std::optional<DeliveryPorts::FrontApp> front = desk.frontApplication ? desk.frontApplication() : std::nullopt;
    const bool allowed = !ports_.settings.onlyClaudeCode.get() || (front && front->oneOf(Settings::claudeCodeApps()));
    // Only a focus known to be no text field stops the attempt; an unknown focus, or a desktop
    // that cannot report one, does not.
    const bool tried = possible && allowed &&
                       (!desk.focusedTarget || desk.focusedTarget().kind != AutoPaste::Target::Kind::noTextField);
    const bool pasted = tried && desk.paste(text);
    std::string status;
    std::string line;
    if (possible && !allowed) {
      status = tr(core::LS("nicht eingefügt: nur Claude Code erlaubt"));
      said = tr(core::LS("Diktat davor nur kopiert: hier wird nicht eingefügt (nur Claude Code)"));
      line = "queued result NOT pasted: outside Claude Code";
    } else if (pasted) {
      const bool enter = ports_.settings.pressEnter.get();
      // Passing false means a pause set for the current dictation does not hold back this Enter.
      if (enter) returnLater(false);
      status = enter ? tr(core::LS("eingefügt und Enter gedrückt")) : tr(core::LS("eingefügt"));
      said = tr(core::LS("Diktat davor eingefügt"));
      line = "queued result pasted at cursor";
    } else {
      status = tr(core::LS("kopiert, nicht eingefügt"));
      said = tr(core::LS("Diktat davor liegt in der Zwischenablage"));
      line = tried ? "queued result NOT pasted: the clipboard did not read back or the keys could not be sent"
                   : "queued result copied only";
    }
    if (!pasted) {
      // Status, log line and note claim that the text was copied, so they wait for whenCopied; the
      // second callback points to the history instead.
      whenCopied(
          text, entry,
          [entry, status, said, line, text](DictationController& self) {
            self.log(line);
            if (entry) self.f_.appState->setStatus(entry, status);
            self.showQueuedNote(text, said);
          },
          [text](DictationController& self) {
            self.showQueuedNote(text, self.tr(core::LS("Diktat davor nicht in der Zwischenablage · steht im Verlauf")));
          });
      return;
    }
    log(line);
    if (entry) f_.appState->setStatus(entry, status);
  } else {
    // The field says what the entry says: a conversion that failed read as "nichts erkannt" tells the user
    // that nothing was said, and the recording, the only copy, may be deleted.
    const std::optional<std::string> status = entry ? f_.appState->entryStatus(*entry) : std::nullopt;
    said = status ? tr(core::LS("Ein Diktat davor: %1 (liegt im Verlauf)", *status))
                  : tr(core::LS("Ein Diktat davor: nichts erkannt (liegt im Verlauf)"));
  }
  showQueuedNote(text, said);
}

void DictationController::showQueuedNote(const std::string& text, std::string said) {
  if (f_.appState->queuedCount() > 0) said += " · " + queueNote();

  if (phaseIs(Kind::recording)) {
    if (f_.holdDictation) {
      ports_.field.show(dictationField("fn", Theme::rec(), recTitle() + tr(core::LS(", solange du hältst")), said));
    } else {
      ports_.field.show(dictationField("media-record", Theme::rec(), recTitle(), said,
                                       f_.queuedTargets.empty() ? std::optional<double>(4.0) : std::nullopt));
    }
    return;
  }
  // A running countdown keeps the field, and the note about the earlier dictation is not shown.
  if (f_.countdownEnd) {
    showCountdown(tr(core::LS("Wird umgewandelt …")));
    return;
  }
  if (phaseIs(Kind::transcribing)) {
    ports_.field.show(dictationField("waveform", Theme::dorv(), tr(core::LS("Wird umgewandelt …")), said));
  } else if (!text.empty()) {
    // No dictation is running any more, so the note stands alone, and its sign depends only on
    // whether there was a text.
    ports_.field.show(note("emblem-ok", Theme::ok(), said, std::nullopt, 2.5));
  } else {
    ports_.field.show(note("dialog-warning", Theme::bronze(), said, std::nullopt, 2.5));
  }
}

}  // namespace quindle::app
