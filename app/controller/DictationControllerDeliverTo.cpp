// The delivery of a finished text into a captured place that is no longer in front: the place the user
// is in now is taken first, the captured one is brought to the front and pasted into, Return follows when
// asked, and the user is taken back. History, field and log say how it went.
#include <string>

#include "app/controller/DictationController.h"
#include "app/model/Settings.h"
#include "app/targets/DictationTarget.h"
#include "app/theme/Theme.h"

namespace quindle::app {

namespace {

using Uuid = platform::uuid::Uuid;
using Place = std::shared_ptr<const DictationTarget>;

// The away watch leaves the front window alone at most this long per delivery, whether it ended or not.
constexpr double kWatchdogSeconds = 9.0;
// Return is sent this long after the paste, so that the text is in the field before it is sent.
constexpr double kReturnSeconds = 0.4;
// The user is taken back this long after the paste; later when Return is sent, so that it goes first.
constexpr double kBackSeconds = 0.4;
constexpr double kBackAfterReturnSeconds = 0.9;
// The place the user returns to needs this long in front before the away watch may look again.
constexpr double kSettleSeconds = 1.2;

}  // namespace

void DictationController::deliver(const std::string& text, const Place& dest, const std::optional<Uuid>& entry,
                                  bool quiet) {
  if (!ports_.delivery.capture) {
    deliver(text, dest, entry, quiet, nullptr);
    return;
  }
  ports_.delivery.capture(weakly([text, dest, entry, quiet](DictationController& self,
                                                            std::optional<DictationTarget> back) {
    self.deliver(text, dest, entry, quiet, back ? std::make_shared<const DictationTarget>(std::move(*back)) : nullptr);
  }));
}

void DictationController::deliver(const std::string& text, const Place& dest, const std::optional<Uuid>& entry,
                                  bool quiet, const Place& back) {
  if (!dest) {
    // Nothing to bring to the front: the text stays where every finished text is, on the clipboard.
    whenCopied(text, entry, [entry](DictationController& self) {
      self.f_.appState->setStatus(entry, self.tr(core::LS("Ziel nicht erreicht, nur kopiert")));
      self.log("target «?» NOT reached, text stays in clipboard");
    });
    return;
  }
  const Settings& settings = ports_.settings;
  // A tmux pane lives in a terminal, and every terminal here hosts Claude Code; its id is not kept.
  const bool claudeHost =
      (dest->bundleID && Settings::claudeCodeApps().contains(*dest->bundleID)) || dest->termSession.has_value();
  if (settings.onlyClaudeCode.get() && !claudeHost) {
    blockedOutsideClaude(text, dest->appName, entry, quiet);
    return;
  }
  if (ports_.delivery.canPasteInto && !ports_.delivery.canPasteInto(*dest)) {
    // No keyboard reaches the place here: bringing it to the front and back would only flicker, and the
    // text would stay on the clipboard all the same.
    log("target «" + dest->label() + "» not in front, and no keyboard reaches it here → not going there");
    pasteFailed(text, entry, quiet);
    return;
  }
  f_.delivering = true;
  ports_.scheduler.after(seconds(kWatchdogSeconds),
                         weakly([](DictationController& self) { self.f_.delivering = false; }));
  const bool enter = settings.pressEnter.get() || f_.sendNow;
  const std::string label = dest->label();
  log("target «" + label + "» not in front (now: " + (back ? back->label() : std::string("?")) + ") → going there");
  if (!quiet) {
    ports_.field.show(note("edit-undo", Theme::dorv(), tr(core::LS("Kommt in «%1»", label)),
                           tr(core::LS("Du warst woanders · ich füge dort ein und komme zurück")), 3.0));
  }
  if (!ports_.delivery.bringToFront) {
    notDeliveredInto(text, *dest, entry);
    return;
  }
  ports_.delivery.bringToFront(*dest,
                               weakly([text, dest, entry, quiet, enter, back](DictationController& self, bool there) {
                                 if (there) {
                                   self.deliveredInto(text, dest, entry, quiet, enter, back);
                                 } else {
                                   self.notDeliveredInto(text, *dest, entry);
                                 }
                               }));
}

void DictationController::deliveredInto(const std::string& text, const Place& dest, const std::optional<Uuid>& entry,
                                        bool quiet, bool enter, const Place& back) {
  (void)quiet;  // the outcome is shown for quiet deliveries too; only the announcement is left out
  const std::string label = dest->label();
  const bool pasted = sendPaste(text);
  if (pasted && f_.unplaced && f_.unplaced->entry == entry) f_.unplaced.reset();
  if (pasted && enter) {
    ports_.scheduler.after(seconds(kReturnSeconds), weakly([](DictationController& self) {
                             if (self.accessibilityUsable() && self.ports_.delivery.pressReturn) {
                               self.ports_.delivery.pressReturn();
                             }
                             self.log("Enter pressed after paste (target)");
                           }));
  }
  // The user was taken away for this delivery: they are taken back whether or not the paste went out.
  const bool returned = pasted && enter;
  ports_.scheduler.after(
      seconds(returned ? kBackAfterReturnSeconds : kBackSeconds), weakly([back, label](DictationController& self) {
        if (back && back->label() != label && self.ports_.delivery.returnTo) {
          self.ports_.delivery.returnTo(*back);
        }
        self.ports_.scheduler.after(seconds(kSettleSeconds),
                                    self.weakly([](DictationController& again) { again.f_.delivering = false; }));
      }));
  if (!pasted) {
    // The place was reached, but the clipboard did not take the text or the keys could not be sent.
    pasteFailed(text, entry, false);
    return;
  }
  f_.appState->setStatus(
      entry, (enter ? tr(core::LS("eingefügt und Enter gedrückt in ")) : tr(core::LS("eingefügt in "))) + label);
  ports_.field.show(
      note(enter ? "return" : "checkmark", Theme::ok(),
           enter ? tr(core::LS("In «%1» abgeschickt", label)) : tr(core::LS("In «%1» eingefügt", label)),
           back ? std::optional<std::string>(tr(core::LS("Zurück in «%1»", back->label()))) : std::nullopt, 3.0));
  log("result pasted into target «" + label + "»" + (enter ? " + Enter" : "") + ", back to «" +
      (back ? back->label() : std::string("-")) + "»");
  keepPasted(text, entry);
}

void DictationController::notDeliveredInto(const std::string& text, const DictationTarget& dest,
                                           const std::optional<Uuid>& entry) {
  f_.delivering = false;
  const std::string label = dest.label();
  whenCopied(text, entry, [entry, label](DictationController& self) {
    self.f_.appState->setStatus(entry, self.tr(core::LS("Ziel nicht erreicht, nur kopiert")));
    self.ports_.field.show(note("edit-paste", Theme::bronze(), self.tr(core::LS("Nicht eingefügt")),
                                self.tr(core::LS("«%1» nicht erreicht · Text in der Zwischenablage", label)), 6.0));
    self.log("target «" + label + "» NOT reached, text stays in clipboard");
  });
}

}  // namespace quindle::app
