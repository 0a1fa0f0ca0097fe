// The paste of a finished text at the cursor, or the reason it was not pasted: the user's pause, the
// permission, a captured place not in front, «Nur in Claude Code», no text field in focus, a clipboard
// that did not take the text. Every outcome goes into the history, the field (unless quiet) and the log.
#include <cstdio>
#include <string>

#include "app/base/KeyNames.h"
#include "app/controller/DictationController.h"
#include "app/model/Settings.h"
#include "app/targets/DictationTarget.h"
#include "app/theme/Theme.h"

namespace quindle::app {

namespace {
using Target = AutoPaste::Target;
}  // namespace

Target DictationController::focusNow() const {
  // Without the permission the focus cannot be read; the paste goes ahead where the keys can go.
  if (!accessibilityUsable() || !ports_.delivery.focusedTarget)
    return Target::unknown(std::string(AutoPaste::kNoAccessibility));
  return ports_.delivery.focusedTarget();
}

std::string DictationController::pasteKeys() const {
  const auto front = ports_.delivery.frontApplication ? ports_.delivery.frontApplication() : std::nullopt;
  // The paste types the chord of the window's class; without a window the common chord is the best advice.
  platform::desktop::PasteChord chord = platform::desktop::PasteChord::ctrlV;
  if (front && !front->windowClass.empty()) {
    chord = platform::desktop::pasteChordFor(front->windowClass.front(), front->windowClass.back());
  } else if (front && front->appID) {
    chord = platform::desktop::pasteChordFor(*front->appID, *front->appID);
  }
  return KeyNames::pasteKeysName(chord);
}

bool DictationController::sendPaste(const std::string& text) {
  if (!ports_.delivery.paste) return false;
  ++f_.clipboardPuts;
  return ports_.delivery.paste(text);
}

void DictationController::pasteFailed(const std::string& text, const std::optional<platform::uuid::Uuid>& entry,
                                      bool quiet) {
  whenCopied(text, entry, [entry, quiet](DictationController& self) {
    self.f_.appState->setStatus(entry, self.tr(core::LS("kopiert, nicht eingefügt")));
    if (!quiet) {
      self.ports_.field.show(note("edit-paste", Theme::bronze(), self.tr(core::LS("Kopiert, nicht eingefügt")),
                                  self.tr(core::LS("Einfügen mit %1, wo du willst", self.pasteKeys())), 4.5));
    }
    // The paste's own line before this one names what failed (the read-back, the keys, a window whose keys
    // are not known); this one only says the outcome, which is true whichever it was.
    self.log(self.ports_.delivery.paste
                 ? "NOT pasted: the paste did not go through (the line before says why), text "
                   "stays in clipboard"
                 : "NOT pasted: this desktop cannot send the paste keys, text stays in clipboard");
  });
}

void DictationController::returnLater(bool afterPasteNow) {
  ports_.scheduler.after(seconds(kReturnDelaySeconds), weakly([afterPasteNow](DictationController& self) {
                           // A pause in the meantime keeps the text from being sent; the paste stays.
                           if (afterPasteNow && self.f_.pasteHeld) return;
                           if (self.accessibilityUsable() && self.ports_.delivery.pressReturn) {
                             self.ports_.delivery.pressReturn();
                           }
                           if (afterPasteNow) self.log("Enter pressed after paste");
                         }));
}

void DictationController::pasteNow(double waited, bool quiet, bool checkedFront) {
  if (f_.pasteHeld || !pastingPossible()) {
    showCopiedOnly();
    return;
  }
  f_.pendingPaste = 0;
  f_.countdownEnd.reset();
  const DeliveryPorts& desk = ports_.delivery;
  const std::optional<platform::uuid::Uuid> entry = f_.appState->lastEntryID();
  const std::optional<std::string> last = f_.appState->lastResult();

  if (f_.target && ports_.settings.targetMode.get() != "cursor" && last && !checkedFront) {
    const std::shared_ptr<const DictationTarget> dest = f_.target;
    if (!desk.checkFrontmost) {
      // Whether the place is in front cannot be told: pasting at the cursor might put it elsewhere.
      deliver(*last, dest, entry, false);
      return;
    }
    desk.checkFrontmost(*dest,
                        weakly([waited, quiet, text = *last, dest, entry](DictationController& self, bool inFront) {
                          if (inFront) {
                            self.pasteNow(waited, quiet, true);
                          } else {
                            self.deliver(text, dest, entry, false);
                          }
                        }));
    return;
  }

  const std::optional<DeliveryPorts::FrontApp> front = desk.frontApplication ? desk.frontApplication() : std::nullopt;
  const bool claudeHost = front && front->oneOf(Settings::claudeCodeApps());
  if (ports_.settings.onlyClaudeCode.get() && !claudeHost) {
    blockedOutsideClaude(last.value_or(""), front ? front->name : std::nullopt, entry, quiet);
    return;
  }

  Target focus = focusNow();
  if (claudeHost && focus.kind == Target::Kind::noTextField && desk.focusTextField) {
    (void)desk.focusTextField(front->pid);
    focus = focusNow();
  }
  if (focus.kind == Target::Kind::noTextField) {
    whenCopied(last.value_or(""), entry, [entry, quiet, described = focus.text](DictationController& self) {
      self.f_.appState->setStatus(entry, self.tr(core::LS("kein Cursor, nur kopiert")));
      if (!quiet) {
        self.ports_.field.show(
            note("edit-paste", Theme::bronze(), self.tr(core::LS("In der Zwischenablage")),
                 self.tr(core::LS("Kein Textfeld mit Cursor gefunden · %1, wo du willst", self.pasteKeys())), 4.0));
      }
      self.log("NOT pasted: no text cursor (focus: " + described + "), text stays in clipboard");
    });
    return;
  }

  if (!last || !sendPaste(*last)) {
    pasteFailed(last.value_or(""), entry, quiet);
    return;
  }
  if (f_.unplaced && f_.unplaced->entry == entry) f_.unplaced.reset();
  const bool enter = ports_.settings.pressEnter.get() || f_.sendNow;
  if (enter) returnLater(true);
  if (!quiet) {
    ports_.field.show(enter ? note("return", Theme::ok(), tr(core::LS("Eingefügt und abgeschickt")),
                                   tr(core::LS("Text eingefügt, danach Enter gedrückt")), 2.5)
                            : note("checkmark", Theme::ok(), tr(core::LS("Eingefügt")),
                                   tr(core::LS("Der Text steht an deinem Cursor")), 2.5));
  }
  char waitedText[32];
  std::snprintf(waitedText, sizeof waitedText, "%.1f", waited);
  log("result auto-pasted at cursor (waited " + std::string(waitedText) + "s for countdown, focus: " + focus.printed() +
      ")");
  // Written only once the paste was sent and logged: a kill before leaves the entry saying it was not.
  f_.appState->setStatus(entry, enter ? tr(core::LS("eingefügt und Enter gedrückt")) : tr(core::LS("eingefügt")));
  keepPasted(*last, entry);
}

void DictationController::cancelPendingPaste() {
  ports_.scheduler.cancel(f_.pendingPaste);
  f_.pendingPaste = 0;
  f_.countdownEnd.reset();
}

void DictationController::showCopiedOnly() {
  f_.pendingPaste = 0;
  f_.countdownEnd.reset();
  const std::optional<platform::uuid::Uuid> entry = f_.appState->lastEntryID();
  whenCopied(f_.appState->lastResult().value_or(""), entry, [entry](DictationController& self) {
    self.f_.appState->setStatus(entry, self.tr(core::LS("nur kopiert")));
    self.ports_.field.show(note("edit-paste", Theme::bronze(), self.tr(core::LS("Kopiert, nicht eingefügt")),
                                self.tr(core::LS("Einfügen mit %1, wo du willst", self.pasteKeys())), 4.5));
    self.log("result copied only (auto-paste held by user)");
  });
}

void DictationController::blockedOutsideClaude(const std::string& text, const std::optional<std::string>& name,
                                               const std::optional<platform::uuid::Uuid>& entry, bool quiet) {
  // Shown even for a quiet paste: the user would otherwise wait for a text that never comes.
  (void)quiet;
  whenCopied(text, entry, [entry, name](DictationController& self) {
    self.f_.appState->setStatus(entry, self.tr(core::LS("nicht eingefügt: nur Claude Code erlaubt")));
    const std::string app = name ? *name : self.tr(core::LS("dieser App"));
    self.ports_.field.show(note("changes-prevent", Theme::warn(), self.tr(core::LS("Nicht eingefügt, nur kopiert")),
                                self.tr(core::LS("In %1 wird nicht eingefügt: «Nur in Claude Code» ist an", app)),
                                6.0));
    self.log("NOT pasted: «nur Claude Code» is on, front app " + (name ? *name : std::string("?")));
  });
}

}  // namespace quindle::app
