#include "app/base/KeyNames.h"

#include <array>
#include <cstddef>
#include <vector>

#include "app/base/WorkingKeys.h"
#include "core/L10n.h"

namespace quindle::app::KeyNames {
namespace {

// Phrases come before the words they contain, so that German articles and compounds still agree with the
// Linux word ("in der Menüleiste" becomes "im Tray-Menü", not "in der Tray-Menü").
constexpr std::array kTable = {
    Entry{"fn-Taste", "rechte Strg-Taste", "right Ctrl key"}, Entry{"fn 🌐", "Strg rechts", "Right Ctrl"},
    Entry{"fn", "Strg rechts", "Right Ctrl"}, Entry{"rechte ⌥", "Alt rechts", "Right Alt"},
    Entry{"Menüleisten-Symbol", "Tray-Symbol", "tray icon"},
    Entry{"in der Menüleiste", "im Tray-Menü", "in the tray menu"},
    Entry{"aus der Menüleiste", "aus dem Tray-Menü", "from the tray menu"},
    Entry{"die Menüleiste", "das Tray-Menü", "the tray menu"}, Entry{"Menüleiste", "Tray-Menü", "tray menu"},
    Entry{"menu bar", "Tray-Menü", "tray menu"},
    // The privacy switch of a Mac app has no Linux twin; a mute microphone is found in the sound settings.
    Entry{"Einstellungen → Mikrofon → Quindle aus und wieder ein",
          "Toneinstellungen des Desktops → Eingang wählen und Stummschaltung aufheben",
          "desktop sound settings → choose the input and unmute it"},
    Entry{"Systemeinstellungen", "Desktop-Einstellungen", "desktop settings"},
    Entry{"System Settings", "Desktop-Einstellungen", "desktop settings"},
    Entry{"Finder", "Dateimanager", "file manager"}, Entry{"Im Dock ablegen", "Minimieren", "Minimize"},
    // On an X display the permission to paste is the display itself.
    Entry{"macOS braucht einmal deine Erlaubnis", "Einfügen braucht einen X11-Bildschirm",
          "Pasting needs an X11 display"},
    Entry{"macOS", "Linux", "Linux"}, Entry{"Mac's", "Computers", "computer's"},
    Entry{"Macs", "Computers", "computers"}, Entry{"Mac", "Computer", "computer"},
    Entry{"MAC", "COMPUTER", "COMPUTER"},  // the menu's caption is set in capitals
};

// Chord order on Linux: Ctrl, Alt, Shift. ⌃ and ⌘ both become Ctrl.
constexpr std::array kModifiers = {
    Entry{"⌃", "Strg", "Ctrl"},
    Entry{"⌘", "Strg", "Ctrl"},
    Entry{"⌥", "Alt", "Alt"},
    Entry{"⇧", "Umschalt", "Shift"},
};

std::string_view pick(const Entry& entry, Words words) { return words == Words::german ? entry.german : entry.english; }

// The hold key's and hot key's words of the interface language, from its table ("Ctrl droite").
std::string interfaceWords(const core::LS& german) { return core::T(german); }

// The key names of chords, where German names differ.
constexpr std::array kChordWords = {
    Entry{"Ctrl", "Strg", "Ctrl"},
    Entry{"Shift", "Umschalt", "Shift"},
    Entry{"Space", "Leertaste", "Space"},
};

// The hold key's words for an entry that names it ("fn", "fn 🌐", "fn-Taste"): the key that works now.
std::string holdWords(std::string_view mac, Words words) {
  const WorkingKeys keys = WorkingKeys::current();
  const bool german = words == Words::german;
  const bool local = words == Words::interface;
  const bool asKey = mac == "fn-Taste";
  switch (keys.hold) {
    case WorkingKeys::Hold::rightCtrl:
      if (local) return interfaceWords(asKey ? "rechte Strg-Taste" : "Strg rechts");
      return asKey ? (german ? "rechte Strg-Taste" : "right Ctrl key") : (german ? "Strg rechts" : "Right Ctrl");
    case WorkingKeys::Hold::rightAlt:
      if (local) return interfaceWords(asKey ? "rechte Alt-Taste" : "Alt rechts");
      return asKey ? (german ? "rechte Alt-Taste" : "right Alt key") : (german ? "Alt rechts" : "Right Alt");
    case WorkingKeys::Hold::chord: {
      const std::string chord = chordWords(keys.holdChord, words);
      if (local && asKey) return interfaceWords(core::LS("Tastenkombination %@", chord));
      return asKey ? (german ? "Tastenkombination " + chord : chord + " shortcut") : chord;
    }
    case WorkingKeys::Hold::none:
      break;
  }
  if (local) return interfaceWords("Haltetaste (nicht belegt)");
  return german ? "Haltetaste (nicht belegt)" : "hold key (not set)";
}

bool namesHoldKey(const Entry& e) { return e.mac == "fn" || e.mac == "fn 🌐" || e.mac == "fn-Taste"; }

// Letters and digits of the alphabetic scripts are word characters, so "Mac" in "Macbeth" or "fnord" is
// left alone; punctuation such as « » · and the characters of Chinese or Japanese texts are not.
bool isWordChar(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x52F);
}

// The code point of the UTF-8 character that starts at `at`; a malformed one counts as not a word.
char32_t decodeAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0 || at + static_cast<std::size_t>(extra) >= text.size()) return 0xFFFD;
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return cp;
}

// The code point of the character that ends just before `at`.
char32_t decodeBefore(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decodeAt(text, start);
}

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

// Length in bytes of the UTF-8 character starting at `at` (1 for a stray continuation byte).
std::size_t charLength(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  std::size_t n = 1;
  if (c >= 0xF0) {
    n = 4;
  } else if (c >= 0xE0) {
    n = 3;
  } else if (c >= 0xC0) {
    n = 2;
  }
  return at + n <= text.size() ? n : text.size() - at;
}

// The modifier entry whose symbol starts at `at`, if any.
const Entry* modifierAt(std::string_view text, std::size_t at) {
  for (const Entry& m : kModifiers) {
    if (startsWith(text, at, m.mac)) return &m;
  }
  return nullptr;
}

// A phrase of the table matched as a whole word at `at`.
const Entry* phraseAt(std::string_view text, std::size_t at) {
  const bool boundaryBefore = at == 0 || !isWordChar(decodeBefore(text, at));
  for (const Entry& e : kTable) {
    if (!startsWith(text, at, e.mac)) continue;
    // A phrase that begins or ends with a symbol needs no boundary on that side.
    const bool wordStart = isWordChar(decodeAt(e.mac, 0));
    const bool wordEnd = isWordChar(decodeBefore(e.mac, e.mac.size()));
    const std::size_t end = at + e.mac.size();
    const bool boundaryAfter = end == text.size() || !isWordChar(decodeAt(text, end));
    if ((!wordStart || boundaryBefore) && (!wordEnd || boundaryAfter)) return &e;
  }
  return nullptr;
}

// Reads a chord of modifier symbols at `at` ("⌥⌘.", "⌘V", "⌥ ⌘ .") and appends its Linux form. Returns the
// index after the chord.
std::size_t appendChord(std::string_view text, std::size_t at, Words words, std::string& out) {
  std::array<bool, kModifiers.size()> held{};
  bool spaced = false;
  std::size_t i = at;
  while (i < text.size()) {
    if (const Entry* m = modifierAt(text, i)) {
      held[static_cast<std::size_t>(m - kModifiers.data())] = true;
      i += m->mac.size();
      continue;
    }
    // "⌥ ⌘ ." writes the chord with single spaces between its parts.
    if (text[i] == ' ' && i + 1 < text.size() && modifierAt(text, i + 1) != nullptr) {
      spaced = true;
      ++i;
      continue;
    }
    break;
  }
  std::size_t keyAt = i;
  if (spaced && keyAt + 1 < text.size() && text[keyAt] == ' ' && text[keyAt + 1] != ' ') ++keyAt;
  // Option+Command+period is the hot key: named as it is bound now.
  const bool hotKey = !held[0] && held[1] && held[2] && !held[3] && keyAt < text.size() && text[keyAt] == '.';
  if (hotKey) {
    const WorkingKeys keys = WorkingKeys::current();
    out += keys.hotKeyWorks() ? chordWords(keys.hotKey, words)
                              : (words == Words::interface ? interfaceWords("Tastenkürzel (nicht belegt)")
                                 : words == Words::german  ? "Tastenkürzel (nicht belegt)"
                                                           : "hot key (not set)");
    return keyAt + 1;
  }
  std::vector<std::string_view> parts;
  for (std::size_t m = 0; m < kModifiers.size(); ++m) {
    if (!held[m]) continue;
    const std::string_view word = pick(kModifiers[m], words);
    bool seen = false;
    for (const auto p : parts) seen = seen || p == word;
    if (!seen) parts.push_back(word);
  }
  std::string_view key;
  if (keyAt < text.size() && text[keyAt] != ' ' && text[keyAt] != '\n' && text[keyAt] != '\t') {
    key = text.substr(keyAt, charLength(text, keyAt));
    i = keyAt + key.size();
  }
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (p > 0) out += '+';
    out += parts[p];
  }
  if (!key.empty()) {
    out += '+';
    out += key;
  }
  return i;
}

// Stands for the value at this position while the words of a translation are replaced, so that values
// (a window title, a session name) keep their own words.
std::string marker(std::size_t index) { return "\x01" + std::to_string(index) + "\x02"; }

}  // namespace

std::span<const Entry> table() { return kTable; }
std::span<const Entry> modifiers() { return kModifiers; }

std::string linuxWords(std::string_view text, Words words) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    if (modifierAt(text, i) != nullptr) {
      i = appendChord(text, i, words, out);
      continue;
    }
    if (const Entry* e = phraseAt(text, i)) {
      if (namesHoldKey(*e)) {
        out += holdWords(e->mac, words);
      } else {
        out += pick(*e, words);
      }
      i += e->mac.size();
      continue;
    }
    const std::size_t n = charLength(text, i);
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string linuxT(const core::LS& text) {
  // A count's plural form is chosen from the value itself, so its values cannot stand aside as markers;
  // they are numbers, which hold no Mac words.
  if (text.key.find(", plural,") != std::string::npos) {
    return linuxWords(core::T(text), core::L10n::current() == "de" ? Words::german : Words::interface);
  }
  core::LS withMarkers = text;
  for (std::size_t a = 0; a < withMarkers.args.size(); ++a) withMarkers.args[a] = marker(a);
  const std::string shown = core::T(withMarkers);
  const bool german = shown == core::L10n::fill(withMarkers.key, withMarkers.args);
  std::string replaced = linuxWords(shown, german ? Words::german : Words::interface);
  for (std::size_t a = 0; a < text.args.size(); ++a) {
    const std::string m = marker(a);
    for (auto at = replaced.find(m); at != std::string::npos; at = replaced.find(m, at + text.args[a].size())) {
      replaced.replace(at, m.size(), text.args[a]);
    }
  }
  return replaced;
}

std::string chordWords(std::string_view chord, Words words) {
  std::string out;
  std::size_t start = 0;
  while (start <= chord.size()) {
    std::size_t end = chord.find('+', start);
    // A "+" that is the last key ("Ctrl++") is a key of its own.
    if (end == start && end + 1 == chord.size()) end = chord.size();
    if (end == std::string_view::npos) end = chord.size();
    const std::string_view part = chord.substr(start, end - start);
    if (!out.empty()) out += '+';
    std::string_view shown = part;
    for (const Entry& e : kChordWords) {
      if (e.mac == part) shown = pick(e, words);
    }
    out += shown;
    start = end + 1;
  }
  return out;
}

std::string holdKeyName(Words words) { return holdWords("fn", words); }

std::string hotKeyName(Words words) {
  const WorkingKeys keys = WorkingKeys::current();
  if (!keys.hotKeyWorks()) {
    if (words == Words::interface) return interfaceWords("Tastenkürzel (nicht belegt)");
    return words == Words::german ? "Tastenkürzel (nicht belegt)" : "hot key (not set)";
  }
  return chordWords(keys.hotKey, words);
}

std::string keycap(std::string_view macCap) {
  const Words words = core::L10n::current() == "de" ? Words::german : Words::english;
  std::string out;
  std::size_t start = 0;
  while (start <= macCap.size()) {
    std::size_t end = macCap.find(' ', start);
    if (end == std::string_view::npos) end = macCap.size();
    const std::string_view token = macCap.substr(start, end - start);
    if (!out.empty()) out += ' ';
    if (token == "fn") {
      const WorkingKeys keys = WorkingKeys::current();
      switch (keys.hold) {
        case WorkingKeys::Hold::rightCtrl:
          out += words == Words::german ? "Strg R" : "Ctrl R";
          break;
        case WorkingKeys::Hold::rightAlt:
          out += "Alt R";
          break;
        case WorkingKeys::Hold::chord:
          out += chordWords(keys.holdChord, words);
          break;
        case WorkingKeys::Hold::none:
          out += "–";
          break;
      }
    } else {
      out += linuxWords(token, words);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace quindle::app::KeyNames
