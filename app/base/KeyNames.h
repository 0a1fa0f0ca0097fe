// The names of the keys the interface shows and the log writes: the hold key and the hot key as they work on
// this desktop now (WorkingKeys), any other chord in the words of the interface language ("Strg+Alt+." in
// German, "Ctrl+Alt+." in English, "Ctrl+Maj+V" in French), the paste keys of an application, and the short
// key caps of the field. Texts that name a key hold a numbered placeholder ("%1 halten") and are given the
// name from here; the texts themselves hold no key of their own.
//
// Chords come in WorkingKeys' spelling: English key names joined by "+" ("Ctrl+Alt+Space").
//
// Pure functions over the working keys and the interface language's table; callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/desktop/PasteChords.h"

namespace quindle::app::KeyNames {

// `interface`: what the user reads, in the interface language (German included); `english`: the log's words;
// `german`: the German words whatever the interface language.
enum class Words { german, english, interface };

// A chord in these words: "Ctrl+Alt+Space" reads "Strg+Alt+Leertaste" in German.
[[nodiscard]] std::string chordWords(std::string_view chord, Words words = Words::interface);

// The hold key and the hot key that work now, by name ("Strg rechts", "Strg+Alt+."), or that none is set.
[[nodiscard]] std::string holdKeyName(Words words = Words::interface);
[[nodiscard]] std::string hotKeyName(Words words = Words::interface);

// The keys that paste in an application, by the chord the application types there ("Umschalt+Einfg").
[[nodiscard]] std::string pasteKeysName(platform::desktop::PasteChord chord, Words words = Words::interface);

// The key cap of the hold key, short enough for the field ("Strg R", "Alt R", a bound chord, "–" when none
// is set), or of the hold key with a key pressed while it is held ("Strg R+V").
[[nodiscard]] std::string holdKeyCap(std::string_view withKey = {});
// The cap of the key that cancels, as printed on PC keyboards.
[[nodiscard]] std::string escapeCap();

}  // namespace quindle::app::KeyNames
