// The one table of the words a Linux user sees where the interface texts name a Mac key or place: the hold
// key fn is the hold key that works on this desktop now (WorkingKeys: the right Ctrl or Alt key of the
// setting, the chord the desktop bound, or "not set"), the hot key ⌥⌘. the hot key bound now, ⌥ is Alt,
// ⌘ is Ctrl (so ⌘V is Ctrl+V), the menu bar is the tray menu, System Settings are the desktop's settings,
// Finder is the file manager and the Mac is the computer.
//
// The interface keys stay the German texts as written, with their Mac words; what is shown passes through
// linuxT(), which looks the key up like T() and then puts the Linux words in: German ones when the text is
// still German (no translation), the interface language's otherwise. The translations (resources/l10n/) are
// written with the Linux words already, except for the two keys that differ from desktop to desktop: they
// keep "fn" for the hold key and "⌥⌘." for the hot key, which the lookup puts in.
// Stored values keep their Mac words ("holdKey" keeps "fn"); log lines keep their wording unless it would
// say something false, and then take the English words through linuxWords().
//
// Pure functions over constant data and the working keys; callable from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/LS.h"

namespace quindle::app::KeyNames {

// German and English are the table's own words; `interface` is English for the other Mac words and the
// interface language's own for the hold key (from its table), as translations other than German show them.
enum class Words { german, english, interface };

// One Mac key or place and what a Linux user reads for it.
struct Entry {
  std::string_view mac;      // as the German texts write it
  std::string_view german;   // shown in German texts
  std::string_view english;  // used in English texts and log lines
};

// The whole-word and phrase entries, longest first within overlapping phrases. Modifier symbols (⌃ ⌥ ⇧ ⌘)
// are handled as chords by linuxWords() and listed in modifiers().
[[nodiscard]] std::span<const Entry> table();
// The modifier symbols in the order a Linux chord names them (Strg+Alt+Umschalt).
[[nodiscard]] std::span<const Entry> modifiers();

// The text with every Mac key and place replaced by its Linux words. A chord of modifier symbols with a
// key ("⌥⌘.", "⌘V") becomes the Linux modifiers joined by "+" and the key ("Strg+Alt+.", "Strg+V");
// words are matched whole ("fn+V" is the fn key, "fnord" is not), so texts without Mac words come back
// unchanged.
[[nodiscard]] std::string linuxWords(std::string_view text, Words words);

// A chord in the working keys' spelling ("Ctrl+Alt+Space") in these words ("Strg+Alt+Leertaste").
[[nodiscard]] std::string chordWords(std::string_view chord, Words words);
// The hold key and the hot key that work now, by name ("Strg rechts", "Strg+Alt+."), or that none is set.
[[nodiscard]] std::string holdKeyName(Words words);
[[nodiscard]] std::string hotKeyName(Words words);

// T() of the text with the Linux words put in (see the head of this file).
[[nodiscard]] std::string linuxT(const core::LS& text);

// The text of a small key cap ("fn V", "fn D", "esc") in Linux key names, short enough for a key cap:
// the right Ctrl key reads "Strg R" (German) or "Ctrl R" (English), the right Alt key "Alt R", a chord
// the desktop bound as its keys.
[[nodiscard]] std::string keycap(std::string_view macCap);

}  // namespace quindle::app::KeyNames
