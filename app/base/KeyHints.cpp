#include "app/base/KeyHints.h"

#include "app/base/KeyNames.h"
#include "app/base/WorkingKeys.h"
#include "core/L10n.h"

namespace quindle::app::KeyHints {

namespace {

using KeyNames::linuxT;

std::string holdMissing(const WorkingKeys& keys) {
  return linuxT(core::LS("Haltetaste nicht belegt: %@", core::T(core::LS(keys.holdWhy))));
}

std::string hotKeyMissing(const WorkingKeys& keys) {
  return linuxT(core::LS("Tastenkürzel nicht belegt: %@", core::T(core::LS(keys.hotKeyWhy))));
}

}  // namespace

std::string idleField() {
  const WorkingKeys keys = WorkingKeys::current();
  if (keys.hotKeyWorks() && keys.holdWorks()) return linuxT("Hier klicken, ⌥⌘. drücken oder fn halten");
  if (keys.hotKeyWorks()) return linuxT("Hier klicken oder ⌥⌘. drücken");
  if (keys.holdWorks()) return linuxT("Hier klicken oder fn halten");
  return linuxT("Hier klicken · Tastenkürzel und Haltetaste nicht belegt");
}

std::string dictationArea() {
  const WorkingKeys keys = WorkingKeys::current();
  if (keys.hotKeyWorks() && keys.holdWorks()) {
    return linuxT("⌥⌘. kurz drücken für lange Diktate · fn halten für kurze Sätze");
  }
  const std::string hot = keys.hotKeyWorks() ? linuxT("⌥⌘. kurz drücken für lange Diktate") : hotKeyMissing(keys);
  const std::string hold = keys.holdWorks() ? linuxT("fn halten für kurze Sätze") : holdMissing(keys);
  return hot + " · " + hold;
}

std::string recording() {
  const WorkingKeys keys = WorkingKeys::current();
  if (keys.hotKeyWorks() && keys.holdWorks()) return linuxT("Beenden ⌥⌘. · fn+Enter schickt ab · esc bricht ab");
  if (keys.hotKeyWorks()) return linuxT("Beenden ⌥⌘. · esc bricht ab");
  if (keys.holdWorks()) return linuxT("fn+Enter schickt ab · esc bricht ab");
  return linuxT("esc bricht ab");
}

std::string settingsLine() {
  const WorkingKeys keys = WorkingKeys::current();
  const std::string hold = keys.holdWorks() ? linuxT("Auf diesem Desktop: fn halten") : holdMissing(keys);
  const std::string hot = keys.hotKeyWorks() ? linuxT("Kurz drücken: ⌥⌘.") : hotKeyMissing(keys);
  return hold + " · " + hot;
}

}  // namespace quindle::app::KeyHints
