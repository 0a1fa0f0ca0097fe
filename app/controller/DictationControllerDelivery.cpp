// Where a finished text goes: joined with a held text, shown in the main window, held for the target
// list, pasted after what is left of the countdown or at once, or only copied with a note saying why; a
// held text placed where the user picked; and the one-time question whether to paste at all.
#include <algorithm>
#include <chrono>
#include <string>

#include "app/controller/DictationController.h"
#include "app/model/Settings.h"
#include "app/targets/DictationTarget.h"
#include "app/theme/Theme.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"

namespace quindle::app {

namespace {

// The countdown never keeps a finished text waiting longer than this.
constexpr double kMaxWaitSeconds = 3.0;
// A wait of this or less is not worth a countdown.
constexpr double kCountdownFloorSeconds = 0.3;
// A text pasted at once waits until this long after the keys that finished the dictation were let go, so
// that a paste chord never meets them still down; a keyboard that shows no key down needs no wait.
constexpr double kQuickPasteSeconds = 0.15;
// The setup window follows the permission note after this long, so the note is read first.
constexpr double kSetupDelaySeconds = 1.2;

constexpr const char* kOnboardingBuildKey = "axOnboardingBuild";

// Shown as it is, without the lookup; it states what pasting needs on this desktop.
constexpr const char* kOnboardingText =
    "Tarnwick kann dein Diktat ab jetzt von selbst an der Cursor-Position einfügen – du drückst dann gar "
    "nichts mehr.\n\n"
    "Linux braucht dafür einen X11-Bildschirm mit der Erweiterung XTEST:\n"
    "eine X11-Sitzung oder XWayland, in der DISPLAY gesetzt ist.\n\n"
    "Wichtig unter Wayland: Programme, die nicht über XWayland laufen, nehmen keine Tasten von Tarnwick an. "
    "Dort bleibt der Text in der Zwischenablage.\n\n"
    "(Dein aktuelles Diktat ist bereits kopiert – mit Strg+V einfügen, im Terminal mit Strg+Umschalt+V.)";

}  // namespace

std::string DictationController::currentBuild() const {
  return ports_.build && !ports_.build->empty() ? *ports_.build : "0";
}

bool DictationController::shouldRunAXOnboarding() const {
  const std::optional<std::string> shown = ports_.defaults.string(kOnboardingBuildKey);
  return !shown || *shown != currentBuild();
}

void DictationController::showCopiedNote() {
  ports_.field.show(
      note("edit-paste", Theme::ok(), tr(core::LS("Kopiert")), tr(core::LS("Einfügen mit %1", pasteKeys())), 4.2));
}

FieldShow DictationController::permissionNote(const std::string& subtitle) {
  FieldShow show = note("dialog-warning", Theme::rec(), tr(core::LS("Nicht eingefügt")), subtitle, 15.0);
  show.onTap = weakly([](DictationController& self) { self.openPasteSetup(); });
  show.action = tr(core::LS("Jetzt einrichten"));
  return show;
}

double DictationController::keysUpWait() const {
  if (ports_.delivery.keysHeld && !ports_.delivery.keysHeld()) return 0;
  if (!f_.keysUpAt) return kQuickPasteSeconds;
  const double since = std::chrono::duration<double>(ports_.scheduler.now() - *f_.keysUpAt).count();
  return std::max(0.0, kQuickPasteSeconds - since);
}

bool DictationController::pickerHoldsResult() const {
  return f_.pickerSlot && *f_.pickerSlot == f_.currentSlot && ports_.delivery.pickerVisible &&
         ports_.delivery.pickerVisible();
}

void DictationController::deliverResult(const std::string& text) {
  carryIntoResult();
  if (windowInUse()) {
    cancelPendingPaste();
    f_.appState->setStatus(f_.appState->lastEntryID(), tr(core::LS("im Fenster gezeigt")));
    ports_.field.hide();
    log("result shown in focused window");
    return;
  }
  const std::optional<platform::uuid::Uuid> entry = f_.appState->lastEntryID();
  const Scheduler::TimePoint now = ports_.scheduler.now();
  f_.unplaced = Unplaced{f_.currentSlot, text, entry, now};

  if (pickerHoldsResult()) {
    f_.heldForPicker = true;
    cancelPendingPaste();
    f_.appState->setStatus(entry, tr(core::LS("wartet auf die Zielwahl")));
    ports_.field.show(dictationField("scope", Theme::dorv(), tr(core::LS("Text ist fertig")),
                                     tr(core::LS("Wähl das Ziel in der Liste · der Text kommt sofort dorthin"))));
    log("result held: the target list is open, waiting for the choice");
    return;
  }

  const bool autoPaste = ports_.settings.autoPaste.get();
  if (autoPaste && !accessibilityUsable() && shouldRunAXOnboarding() && ports_.askOnboarding) {
    ports_.field.show(
        note("emblem-ok", Theme::ok(), tr(core::LS("Kopiert")), tr(core::LS("Einfügen mit %1", pasteKeys())), 4.2));
    runAXOnboarding();
    return;
  }

  if (pastingPossible()) {
    if (f_.pasteHeld) {
      showCopiedOnly();
      return;
    }
    double wait = f_.countdownEnd ? std::chrono::duration<double>(*f_.countdownEnd - now).count() : 0.0;
    if (wait > kMaxWaitSeconds) {
      wait = kMaxWaitSeconds;
      f_.countdownEnd = now + seconds(kMaxWaitSeconds);
    }
    // A captured place is checked and served at once; the countdown is for the user's own cursor.
    if (ports_.settings.targetMode.get() != "cursor" && f_.target) wait = 0;
    if (f_.sendNow) wait = 0;
    if (wait > kCountdownFloorSeconds) {
      showCountdown(tr(core::LS("Text ist fertig")));
      ports_.scheduler.cancel(f_.pendingPaste);
      f_.pendingPaste = ports_.scheduler.after(
          seconds(wait), weakly([wait](DictationController& self) { self.pasteNow(wait, false, false); }));
      return;
    }
    // Not kept in pendingPaste: Esc and a new recording leave it alone. The desktop takes the text up first:
    // the loop stays free to serve its read, and the paste's own questions to the desktop are answered at once.
    f_.pasteSoon = true;
    auto pasteSoon = weakly([](DictationController& self) {
      self.ports_.scheduler.after(seconds(self.keysUpWait()), self.weakly([](DictationController& later) {
        later.f_.pasteSoon = false;
        later.pasteNow(0, false, false);
      }));
    });
    if (ports_.delivery.whenClipboardTaken) {
      ports_.delivery.whenClipboardTaken(std::move(pasteSoon));
    } else {
      pasteSoon();
    }
    return;
  }

  f_.countdownEnd.reset();
  if (!autoPaste) {
    whenCopied(text, entry, [entry](DictationController& self) {
      self.f_.appState->setStatus(entry, self.tr(core::LS("kopiert, nicht eingefügt")));
      self.showCopiedNote();
      self.log("result via HUD, copy only");
    });
    return;
  }
  if (!f_.pasteSetupShownThisLaunch) {
    f_.pasteSetupShownThisLaunch = true;
    ports_.scheduler.after(seconds(kSetupDelaySeconds),
                           weakly([](DictationController& self) { self.openPasteSetup(); }));
  }
  whenCopied(text, entry, [entry](DictationController& self) {
    self.f_.appState->setStatus(entry, self.tr(core::LS("kopiert, nicht eingefügt")));
    self.ports_.field.show(self.permissionNote(self.pasteRefusal()));
    const std::string& keys = self.ports_.delivery.pasteUnavailable;
    self.log("result copy only: " + (keys.empty() ? std::string("Bedienungshilfen missing") : keys) +
             " → setup window");
  });
}

std::string DictationController::pasteRefusal() const {
  // A display that takes no synthetic keys is no matter of a permission: the setup says what would help.
  if (!ports_.delivery.pasteUnavailable.empty()) {
    return tr(core::LS("Dieser X-Server nimmt keine Tasten von Programmen an (XTEST fehlt) · Text ist kopiert"));
  }
  if (AutoPaste::staleGrant()) {
    return tr(
        core::LS("Erlaubnis gehört zur alten Version: Quindle in Bedienungshilfen mit «–» entfernen, "
                 "neu einschalten · Text ist kopiert"));
  }
  return tr(core::LS("Einfügen braucht einen X11-Bildschirm · Text ist kopiert"));
}

void DictationController::placeUnplaced(const std::shared_ptr<const DictationTarget>& choice) {
  if (!f_.unplaced) return;
  const Unplaced held = std::move(*f_.unplaced);
  f_.unplaced.reset();
  f_.heldForPicker = false;
  cancelPendingPaste();
  const DeliveryPorts& desk = ports_.delivery;
  if (desk.setPasteboard) desk.setPasteboard(held.text);

  if (!pasteKeysUsable()) {
    whenCopied(held.text, held.entry, [entry = held.entry](DictationController& self) {
      self.f_.appState->setStatus(entry, self.tr(core::LS("kopiert, nicht eingefügt")));
      self.ports_.field.show(self.permissionNote(self.pasteRefusal()));
      const std::string& keys = self.ports_.delivery.pasteUnavailable;
      self.log("picked target, but " + (keys.empty() ? std::string("Bedienungshilfen missing") : keys) +
               " → text only copied");
    });
    return;
  }
  if (!choice) {
    log("picked «wo der Cursor blinkt» for a finished text → pasting at the cursor");
    // The pick's own key, not the hold key let go before, may still be down.
    f_.keysUpAt.reset();
    ports_.scheduler.after(seconds(keysUpWait()),
                           weakly([text = held.text, entry = held.entry](DictationController& self) {
                             if (!self.sendPaste(text)) {
                               self.pasteFailed(text, entry, false);
                               return;
                             }
                             if (self.ports_.settings.pressEnter.get()) self.returnLater(false);
                             self.log("picked text pasted at the cursor");
                             // Only now: the paste was scheduled, not sent, when the choice was made.
                             self.f_.appState->setStatus(entry, self.tr(core::LS("eingefügt")));
                             self.keepPasted(text, entry);
                           }));
    ports_.field.show(note("checkmark", Theme::ok(), tr(core::LS("Eingefügt")),
                           tr(core::LS("Der Text steht an deinem Cursor")), 2.5));
    return;
  }
  log("picked target for a finished text → delivering to «" + choice->label() + "»");
  deliver(held.text, choice, held.entry, false);
}

void DictationController::runAXOnboarding() {
  // Stored first: whatever the answer, the question is not asked again for this build.
  (void)ports_.defaults.set(kOnboardingBuildKey, platform::json::Value(currentBuild()));
  log("AX onboarding dialog shown");
  const bool open = ports_.askOnboarding(OnboardingQuestion{
      .message = tr(core::LS("Fertigen Text automatisch einfügen lassen?")),
      .informative = kOnboardingText,
      .accept = tr(core::LS("Ja, Einstellungen öffnen")),
      .decline = tr(core::LS("Nein, nur kopieren")),
  });
  if (!open) {
    ports_.settings.autoPaste.set(false);
    log("AX onboarding → user chose copy-only");
    return;
  }
  // An X display has no permission prompt and no settings pane for it: nothing to ask or open.
  log("AX onboarding → user chose pasting, nothing to open on this desktop");
}

void DictationController::openPasteSetup() {
  if (ports_.showPasteSetup) {
    ports_.showPasteSetup();
  } else {
    openSettings();
  }
  // The permission prompt and the accessibility pane have no counterpart on an X display.
  log("paste setup opened (settings + Bedienungshilfen)");
}

}  // namespace quindle::app
