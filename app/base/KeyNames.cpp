#include "app/base/KeyNames.h"

#include <array>

#include "app/base/WorkingKeys.h"
#include "core/L10n.h"

namespace quindle::app::KeyNames {
namespace {

// A key whose name differs between German and English keyboards; the other interface languages take theirs
// from their tables, keyed by the German name.
struct KeyWord {
  std::string_view chord;   // WorkingKeys' spelling
  std::string_view german;  // the key of the tables
};

constexpr std::array kKeyWords = {
    KeyWord{"Ctrl", "Strg"},
    KeyWord{"Shift", "Umschalt"},
    KeyWord{"Space", "Leertaste"},
    KeyWord{"Insert", "Einfg"},
};

std::string keyWord(std::string_view part, Words words) {
  for (const KeyWord& k : kKeyWords) {
    if (k.chord != part) continue;
    if (words == Words::english) return std::string(k.chord);
    if (words == Words::german) return std::string(k.german);
    return core::T(core::LS(std::string(k.german)));
  }
  return std::string(part);
}

// German and English words of a text that is not a key, or the interface language's.
std::string say(const char* german, const char* english, Words words) {
  if (words == Words::english) return english;
  if (words == Words::german) return german;
  return core::T(core::LS(german));
}

}  // namespace

std::string chordWords(std::string_view chord, Words words) {
  std::string out;
  std::size_t start = 0;
  while (start <= chord.size()) {
    std::size_t end = chord.find('+', start);
    // A "+" that is the last key ("Ctrl++") is a key of its own.
    if (end == start && end + 1 == chord.size()) end = chord.size();
    if (end == std::string_view::npos) end = chord.size();
    if (!out.empty()) out += '+';
    out += keyWord(chord.substr(start, end - start), words);
    start = end + 1;
  }
  return out;
}

std::string holdKeyName(Words words) {
  const WorkingKeys keys = WorkingKeys::current();
  switch (keys.hold) {
    case WorkingKeys::Hold::rightCtrl:
      return say("Strg rechts", "Right Ctrl", words);
    case WorkingKeys::Hold::rightAlt:
      return say("Alt rechts", "Right Alt", words);
    case WorkingKeys::Hold::chord:
      return chordWords(keys.holdChord, words);
    case WorkingKeys::Hold::none:
      break;
  }
  return say("Haltetaste (nicht belegt)", "hold key (not set)", words);
}

std::string hotKeyName(Words words) {
  const WorkingKeys keys = WorkingKeys::current();
  if (!keys.hotKeyWorks()) return say("Tastenkürzel (nicht belegt)", "hot key (not set)", words);
  return chordWords(keys.hotKey, words);
}

std::string pasteKeysName(platform::desktop::PasteChord chord, Words words) {
  using platform::desktop::PasteChord;
  switch (chord) {
    case PasteChord::ctrlShiftV:
      return chordWords("Ctrl+Shift+V", words);
    case PasteChord::shiftInsert:
      return chordWords("Shift+Insert", words);
    case PasteChord::ctrlV:
      break;
  }
  return chordWords("Ctrl+V", words);
}

std::string holdKeyCap(std::string_view withKey) {
  const WorkingKeys keys = WorkingKeys::current();
  std::string cap;
  switch (keys.hold) {
    case WorkingKeys::Hold::rightCtrl:
      cap = core::T(core::LS("Strg R"));
      break;
    case WorkingKeys::Hold::rightAlt:
      cap = core::T(core::LS("Alt R"));
      break;
    case WorkingKeys::Hold::chord:
      cap = chordWords(keys.holdChord);
      break;
    case WorkingKeys::Hold::none:
      return "–";
  }
  if (!withKey.empty()) {
    cap += '+';
    cap += withKey;
  }
  return cap;
}

std::string escapeCap() { return core::T(core::LS("Esc")); }

}  // namespace quindle::app::KeyNames
