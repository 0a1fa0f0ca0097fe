/*
 * Builds the key hints by asking WorkingKeys which of the two keys work and choosing a text for
 * each combination. Names come from KeyNames, which reads WorkingKeys again by itself, so the
 * check and the name agree only while the working keys stay unchanged in between. Invitations drop
 * a missing key; the dictation area and the settings line replace its half with the reason.
 */
#include "app/base/KeyHints.h"

#include "app/base/KeyNames.h"
#include "app/base/WorkingKeys.h"
#include "core/L10n.h"

namespace quindle::app::KeyHints {

namespace {

using core::LS;
using core::T;
using KeyNames::holdKeyName;
using KeyNames::hotKeyName;

// The reason is itself a key of the translation tables, so it is translated first and then put
// into the translated sentence.
std::string holdMissing(const WorkingKeys& keys) { return T(LS("Haltetaste nicht belegt: %1", T(LS(keys.holdWhy)))); }

std::string hotKeyMissing(const WorkingKeys& keys) {
  return T(LS("Tastenkürzel nicht belegt: %1", T(LS(keys.hotKeyWhy))));
}

}  // namespace

std::string idleField() {
  const WorkingKeys keys = WorkingKeys::current();
  if (keys.hotKeyWorks() && keys.holdWorks()) {
    return T(LS("Hier klicken, %1 drücken oder %2 halten", hotKeyName(), holdKeyName()));
  }
  if (keys.hotKeyWorks()) return T(LS("Hier klicken oder %1 drücken", hotKeyName()));
  if (keys.holdWorks()) return T(LS("Hier klicken oder %1 halten", holdKeyName()));
  return T("Hier klicken · Tastenkürzel und Haltetaste nicht belegt");
}

std::string dictationArea() {
  const WorkingKeys keys = WorkingKeys::current();
  // With both keys working the whole line is one table entry, so a translation can order the
  // halves freely; otherwise each half is translated alone and joined below.
  if (keys.hotKeyWorks() && keys.holdWorks()) {
    return T(LS("%1 kurz drücken für lange Diktate · %2 halten für kurze Sätze", hotKeyName(), holdKeyName()));
  }
  const std::string hot =
      keys.hotKeyWorks() ? T(LS("%1 kurz drücken für lange Diktate", hotKeyName())) : hotKeyMissing(keys);
  const std::string hold = keys.holdWorks() ? T(LS("%1 halten für kurze Sätze", holdKeyName())) : holdMissing(keys);
  return hot + " · " + hold;
}

std::string recording() {
  const WorkingKeys keys = WorkingKeys::current();
  if (keys.hotKeyWorks() && keys.holdWorks()) {
    return T(LS("Beenden %1 · %2+Enter schickt ab · Esc bricht ab", hotKeyName(), holdKeyName()));
  }
  if (keys.hotKeyWorks()) return T(LS("Beenden %1 · Esc bricht ab", hotKeyName()));
  // Enter sends only together with the hold key, so this hint goes when that key is not set, while
  // Esc stays in every variant.
  if (keys.holdWorks()) return T(LS("%1+Enter schickt ab · Esc bricht ab", holdKeyName()));
  return T("Esc bricht ab");
}

std::string settingsLine() {
  const WorkingKeys keys = WorkingKeys::current();
  const std::string hold = keys.holdWorks() ? T(LS("Auf diesem Desktop: %1 halten", holdKeyName())) : holdMissing(keys);
  const std::string hot = keys.hotKeyWorks() ? T(LS("Kurz drücken: %1", hotKeyName())) : hotKeyMissing(keys);
  return hold + " · " + hot;
}

}  // namespace quindle::app::KeyHints
