// Where finished texts go and where a new dictation's text will go. Pasting and targets are not there
// yet: every finished text stays on the clipboard, says so in the field and the history, and every
// dictation goes to the cursor.
#include "app/AppDelegate.h"
#include "app/Settings.h"
#include "app/Views/Theme.h"

namespace quindle::app {

namespace {
using Kind = AppStatePhase::Kind;
}  // namespace

void AppDelegate::showCopiedNote() {
  ports_.hud.show(note("doc.on.clipboard", Theme::ok(), tr(core::LS("Kopiert")), tr(core::LS("Einfügen mit ⌘V")), 4.2));
}

void AppDelegate::cancelPendingPaste() {
  ports_.scheduler.cancel(f_.pendingPaste);
  f_.pendingPaste = 0;
  f_.countdownEnd.reset();
}

void AppDelegate::deliverResult(const std::string& text) {
  carryIntoResult();
  if (windowInUse()) {
    cancelPendingPaste();
    f_.appState->setStatus(f_.appState->lastEntryID(), tr(core::LS("im Fenster gezeigt")));
    ports_.hud.hide();
    log("result shown in focused window");
    return;
  }
  f_.unplaced = Unplaced{f_.currentSlot, text, f_.appState->lastEntryID(), ports_.scheduler.now()};
  f_.countdownEnd.reset();
  f_.appState->setStatus(f_.appState->lastEntryID(), tr(core::LS("kopiert, nicht eingefügt")));
  showCopiedNote();
  log("result via HUD, copy only");
}

void AppDelegate::pasteNow(double waited, bool quiet, bool checkedFront) {
  (void)waited;
  (void)checkedFront;
  ports_.scheduler.cancel(f_.pendingPaste);
  f_.pendingPaste = 0;
  f_.countdownEnd.reset();
  const std::optional<platform::uuid::Uuid> entry = f_.unplaced ? f_.unplaced->entry : f_.appState->lastEntryID();
  f_.unplaced.reset();
  f_.appState->setStatus(entry, tr(core::LS("kopiert, nicht eingefügt")));
  if (!quiet) showCopiedNote();
  log("result copied only: pasting is not built yet");
}

void AppDelegate::takeTarget() {
  ++f_.targetToken;
  f_.currentSlot = platform::uuid::Uuid::random();
  f_.currentNumber = f_.queuedSlots.empty() ? 1 : f_.queuedSlots.back().number + 1;
  f_.target = nullptr;
  log("target: wo der Cursor gerade blinkt");
}

void AppDelegate::startAwayWatch() {
  // Without a captured target there is nothing to be away from.
}

void AppDelegate::openPicker(const platform::uuid::Uuid& slot) {
  (void)slot;
  log("target list not available yet");
}

}  // namespace quindle::app
