// What the controller does on entering each phase of the dictation model, and on a switch flipped in
// the field.
#include <cmath>
#include <string>

#include "app/controller/DictationController.h"
#include "app/model/Settings.h"
#include "app/model/WaitEstimate.h"
#include "app/theme/Theme.h"

namespace quindle::app {

namespace {

using Kind = AppStatePhase::Kind;

// The seconds to count down while a recording of this length converts: never below 2, the ceiling taken
// first so that a short recording still waits 2 s.
int countdownSeconds(double recorded, double rate) {
  const double secs = std::ceil(recorded * rate + WaitEstimate::kOverheadSeconds);
  return secs < 2 ? 2 : static_cast<int>(secs);
}

// A failure's message says what is wrong and what helps, and below a blank line may follow the technical
// cause (a download's network error, in the words of the library that met it). The field shows the message
// alone for a few seconds; the window shows both.
std::string firstParagraph(const std::string& text) {
  const auto end = text.find("\n\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

std::string DictationController::recTitle() const {
  if (f_.queuedSlots.empty() && f_.currentNumber == 1) return tr(core::LS("Aufnahme läuft"));
  return tr(core::LS("Aufnahme %1 läuft", f_.currentNumber));
}

void DictationController::handlePhase(const Phase& phase) {
  switch (phase.kind) {
    case Kind::recording:
      // What the last dictation could not keep is over; what this one cannot keep is known from its start.
      ports_.field.setWarning(f_.appState ? f_.appState->storageProblem() : std::nullopt);
      renderIcon(true, 0);
      cancelPendingPaste();
      f_.sendNow = false;
      f_.keysUpAt.reset();
      takeTarget();
      startAwayWatch();
      f_.pasteHeld = false;
      f_.holdTip = HoldTipPolicy{};
      break;

    case Kind::transcribing: {
      renderIcon(false, 0);
      cancelPendingPaste();
      // Some applications build their accessibility tree only when asked; the focus is read at the paste.
      if (pastingPossible() && ports_.delivery.wakeAccessibility) ports_.delivery.wakeAccessibility();
      if (windowInUse()) break;
      if (f_.holdDictation && f_.appState->modelReady()) {
        ports_.field.show(dictationField("waveform", Theme::dorv(), tr(core::LS("Wird umgewandelt …")),
                                         pastingPossible() ? tr(core::LS("Kommt gleich an deinen Cursor"))
                                                           : tr(core::LS("Danach mit %1 einfügen", pasteKeys()))));
        break;
      }
      if (f_.appState->modelReady()) {
        const double recorded = f_.appState->lastRecordingSeconds();
        const int secs = countdownSeconds(recorded, ports_.waitRate ? ports_.waitRate() : WaitEstimate::kInitialRate);
        f_.countdownEnd = ports_.scheduler.now() + seconds(secs);
        log("countdown " + std::to_string(secs) + "s for " + std::to_string(static_cast<long long>(recorded)) +
            "s recording");
        showCountdown(tr(core::LS("Wird umgewandelt …")));
        break;
      }
      ports_.field.show(note("hourglass", Theme::dorv(), tr(core::LS("Wird vorbereitet …")),
                             tr(core::LS("Sprachmodell lädt nach dem Start, rund 20 Sekunden")), std::nullopt));
      break;
    }

    case Kind::result:
      renderIcon(false, 0);
      warnOfStorage();
      deliverResult(phase.text);
      break;

    case Kind::error:
      renderIcon(false, 0);
      warnOfStorage();
      cancelPendingPaste();
      deliverHeldAlone();
      if (windowInUse()) {
        ports_.field.hide();
        break;
      }
      ports_.field.show(note("dialog-warning", Theme::bronze(), tr(core::LS("Das hat nicht geklappt")),
                             firstParagraph(phase.text), 8.0));
      break;

    case Kind::idle:
      renderIcon(false, 0);
      cancelPendingPaste();
      deliverHeldAlone();
      break;

    case Kind::downloadingModel:
      renderIcon(false, 0);
      break;
  }
  // Esc and the keys pressed with the hold key are taken from other applications only while they act.
  refreshKeys();
}

void DictationController::warnOfStorage() {
  // The text still reaches the clipboard and the cursor; the notes that say so carry what was not kept.
  const std::optional<std::string> problem = f_.appState->storageProblem();
  if (problem) log("field: " + *problem);
  ports_.field.setWarning(problem);
}

void DictationController::switchesChanged() {
  log(std::string("switches in field: Einfügen ") + (ports_.settings.autoPaste.get() ? "ON" : "OFF") + ", Enter " +
      (ports_.settings.pressEnter.get() ? "ON" : "OFF"));
  if (!f_.countdownEnd) return;
  if (phaseIs(Kind::transcribing)) {
    showCountdown(f_.pendingPaste != 0 ? tr(core::LS("Text ist fertig")) : tr(core::LS("Wird umgewandelt …")));
  } else if (f_.pendingPaste != 0) {
    showCountdown(tr(core::LS("Text ist fertig")));
  }
}

}  // namespace quindle::app
