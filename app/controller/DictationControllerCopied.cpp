// A text left on the clipboard is said to be there only once it is seen there: another program may take
// the clipboard the moment this one sets it (a clipboard manager, a second copy), and a status "kopiert" over
// someone else's text sends the user to paste the wrong thing.
#include <string>

#include "app/controller/DictationController.h"
#include "app/theme/Theme.h"

namespace quindle::app {

void DictationController::whenCopied(const std::string& text, const std::optional<platform::uuid::Uuid>& entry,
                                     std::function<void(DictationController&)> copied,
                                     std::function<void(DictationController&)> showNotCopied) {
  const DeliveryPorts& desk = ports_.delivery;
  if (!desk.clipboardHolds) {
    copied(*this);
    return;
  }
  ++f_.clipboardPuts;
  if (!desk.clipboardHolds(text) && desk.setPasteboard) desk.setPasteboard(text);
  confirmCopied(text, entry, std::move(copied), std::move(showNotCopied), 1);
}

void DictationController::confirmCopied(const std::string& text, const std::optional<platform::uuid::Uuid>& entry,
                                        std::function<void(DictationController&)> copied,
                                        std::function<void(DictationController&)> showNotCopied, int takes) {
  // Looked at later, not now: a program that takes the clipboard back whenever it changes has not heard of
  // ours yet when the set returns.
  ports_.scheduler.after(seconds(kClipboardSettleSeconds),
                         weakly([text, entry, copied = std::move(copied), showNotCopied = std::move(showNotCopied),
                                 takes](DictationController& self) {
                           const DeliveryPorts& desk = self.ports_.delivery;
                           if (desk.clipboardHolds(text)) {
                             copied(self);
                             return;
                           }
                           if (takes < kClipboardTakes && desk.setPasteboard) {
                             self.log("clipboard: another program took the text's place, putting it back");
                             desk.setPasteboard(text);
                             self.confirmCopied(text, entry, copied, showNotCopied, takes + 1);
                             return;
                           }
                           self.notCopied(entry, showNotCopied);
                         }));
}

void DictationController::notCopied(const std::optional<platform::uuid::Uuid>& entry,
                                    const std::function<void(DictationController&)>& show) {
  log("NOT copied: another program keeps the clipboard, the text is only in the history");
  f_.appState->setStatus(entry, tr(core::LS("nicht in der Zwischenablage, nur im Verlauf")));
  if (show) {
    show(*this);
    return;
  }
  // Shown even for a quiet delivery: the user would paste whatever the other program left there.
  ports_.field.show(note("dialog-warning", Theme::rec(), tr(core::LS("Nicht in der Zwischenablage")),
                         tr(core::LS("Ein anderes Programm hält sie besetzt · der Text steht im Verlauf")), 6.0));
}

void DictationController::keepPasted(const std::string& text, const std::optional<platform::uuid::Uuid>& entry) {
  if (!ports_.delivery.clipboardHolds) return;
  confirmPasted(text, entry, {f_.clipboardPuts, f_.appState->lastEntryID()}, 0);
}

void DictationController::confirmPasted(const std::string& text, const std::optional<platform::uuid::Uuid>& entry,
                                        const PastedMark& mark, int takes) {
  ports_.scheduler.after(
      seconds(kClipboardSettleSeconds), weakly([text, entry, mark, takes](DictationController& self) {
        const DeliveryPorts& desk = self.ports_.delivery;
        // A text of this application's own, put there since (by a paste, or by the next dictation's result),
        // is no other program's.
        if (self.f_.clipboardPuts != mark.puts || self.f_.appState->lastEntryID() != mark.latest) return;
        if (desk.clipboardHolds(text)) {
          if (takes > 0) self.log("clipboard: the pasted text is back on the clipboard");
          return;
        }
        if (takes < kClipboardTakes && desk.setPasteboard) {
          self.log(takes == 0 ? "paste: another program took the clipboard during the paste, putting the text back"
                              : "clipboard: another program took the text's place, putting it back");
          desk.setPasteboard(text);
          self.confirmPasted(text, entry, mark, takes + 1);
          return;
        }
        self.log(
            "NOT kept: another program took the clipboard during the paste, what arrived may be its text; "
            "the text is in the history");
        self.f_.appState->setStatus(entry,
                                    self.tr(core::LS("eingefügt, doch ein anderes Programm hält die Zwischenablage")));
        self.ports_.field.show(note("dialog-warning", Theme::rec(),
                                    self.tr(core::LS("Zwischenablage beim Einfügen übernommen")),
                                    self.tr(core::LS("Prüfe den eingefügten Text · er steht im Verlauf")), 6.0));
      }));
}

}  // namespace quindle::app
