/*
 * Strips invented text from speech output in two layers: regular expressions delete subtitle
 * credits, sound notes and lone Amens, and a fixed phrase list is matched against the whole text
 * or its end. `clean` runs the patterns first and then peels phrases off the end, so a phrase
 * standing before a closing credit is still reached. Phrase comparisons run on composed,
 * lower-cased UTF-32, while the search for noise words works in UTF-16 positions. The pattern and
 * phrase tables are built on first use and only read afterwards.
 */
#include "core/HallucinationFilter.h"

#include "platform/foundation/text/Unicode.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/UnicodeText.h"
#include "platform/foundation/regex/Regex.h"

namespace quindle::core {
namespace {

using platform::regex::Regex;
using unicode::decode;
using unicode::encode;
using unicode::isWhiteSpace;
using unicode::isWhiteSpaceOrLineBreak;
using unicode::trim;

// Not anchored, so a credit is found in the middle of a text too, and the leading \s* takes the
// white space before it along: "Gut. Untertitel der ARD, 2019." leaves "Gut."
const Regex& creditPattern() {
  static const Regex pattern(
      R"re(\s*(Untertitel(ung)?\s+(des|der|im\s+Auftrag\s+des)\s+(ZDF|ARD|WDR|SWR|NDR|MDR|HR|RBB|SR|BR|ORF|SRF|Bayerischen\s+Rundfunks|Norddeutschen\s+Rundfunks)(\s+für\s+funk)?[,.]?\s*(\d{4})?[.!?]?|Untertitel(ung)?\s+von\s+Maribelke\s+Tornquast[.!?]?|Untertitelung\s+aufgrund\s+der\s+Audioqualität\s+nicht\s+möglich[.!?]?|Copyright\s+(WDR|SWR|ZDF|NDR|BR)(\s+\d{4})?[.!?]?|Die\s+Sendung\s+wurde\s+vom\s+\w+\s+live\s+untertitelt[.!?]?))re",
      Regex::Case::insensitive);
  return pattern;
}

// Square brackets and asterisks count with any content of 1 to 40 characters on one line, but
// parentheses only when they open with a listed word: "(Musik spielt)" goes, "(siehe oben)" stays.
const Regex& soundNotePattern() {
  static const Regex pattern(
      R"re(\*[^*\n]{1,40}\*|\[[^\]\n]{1,40}\]|\((?:Musik|Applaus|Lachen|Gelächter|Vogelgezwitscher|Stille|Husten|Räuspern|unverständlich)[^)\n]{0,30}\))re",
      Regex::Case::insensitive);
  return pattern;
}

// The lookbehind keeps the previous sentence's punctuation out of the match: "Gut. Amen. Weiter"
// becomes "Gut. Weiter". An Amen inside a sentence has no such mark before it and stays.
const Regex& aloneAmen() {
  static const Regex pattern(R"re((?:^|(?<=[.!?…])\s+)Amen[.!]?(?=\s|$))re", Regex::Case::sensitive);
  return pattern;
}

// Canonically equivalent texts must compare equal, so comparisons run on the composed form (a text
// that is not valid UTF-8 is compared as it is).
std::string composed(std::string_view text) { return platform::unicode::composed(text); }

// Lower-casing one code point to one keeps positions in the lower-cased text valid in the original.
std::u32string lower(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) c = platform::unicode::toLower(c);
  return out;
}

bool isPhraseTrim(char32_t c) {
  return isWhiteSpaceOrLineBreak(c) || std::u32string_view(U".,!?…* ").find(c) != std::u32string_view::npos;
}

bool isPhraseTail(char32_t c) { return std::u32string_view(U".,!?… ").find(c) != std::u32string_view::npos; }

std::string trimLines(std::string_view text) { return unicode::trimWhiteSpaceAndLineBreaks(text); }

// One left-to-right pass: three spaces become two.
std::string collapseDoubleSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

// Entries are composed but not lower-cased here, and callers compare them with lowered text, so an
// entry with a capital could never match.
const std::u32string& phrase32(std::size_t index) {
  static const auto table = [] {
    std::array<std::u32string, 24> t;
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = decode(composed(HallucinationFilter::phrases[i]));
    return t;
  }();
  return table[index];
}

}  // namespace

// The size is repeated in `phrase32`, and every slot needs a text: an empty entry would count as
// found at the end of a text that closes with a full stop.
const std::array<std::string_view, 24> HallucinationFilter::phrases = {
    "vielen dank fürs zuschauen",
    "vielen dank für's zuschauen",
    "vielen dank für ihre aufmerksamkeit",
    "danke fürs zuschauen",
    "danke für's zuschauen",
    "vielen dank",
    "untertitelung des zdf",
    "untertitel im auftrag des zdf",
    "untertitel von maribelke tornquast",
    "copyright wdr",
    "das war's",
    "bis zum nächsten mal",
    "tschüss",
    "amen",
    "untertitelung aufgrund der audioqualität nicht möglich",
    "die sendung wurde vom ndr live untertitelt",
    "thank you",
    "thank you very much",
    "thank you for watching",
    "thanks for watching",
    "thank you so much for watching",
    "please subscribe",
    "bye",
    "bye-bye",
};

bool HallucinationFilter::isStockPhrase(std::string_view text) {
  const std::u32string all = lower(decode(composed(text)));
  const std::u32string_view t = trim(std::u32string_view(all), isPhraseTrim);
  // Punctuation alone, such as "...", trims to nothing and is no phrase.
  if (t.empty()) return false;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (t == phrase32(i)) return true;
  }
  return t.starts_with(U"untertitel");
}

std::string HallucinationFilter::removeSubtitleCredits(std::string_view text) {
  return trimLines(collapseDoubleSpaces(creditPattern().removeAll(text)));
}

std::string HallucinationFilter::removeSoundNotes(std::string_view text) {
  const std::string withoutAmen = aloneAmen().removeAll(text);
  return trimLines(collapseDoubleSpaces(soundNotePattern().removeAll(withoutAmen)));
}

HallucinationFilter::Cleaned HallucinationFilter::clean(std::string_view text) {
  const std::string g = removeSoundNotes(removeSubtitleCredits(text));
  // Nothing but credits and notes: the input goes back untouched, with no removal reported.
  if (g.empty()) return {std::string(text), std::nullopt};

  std::u32string current = decode(composed(g));
  std::vector<std::u32string> removed;
  // Each round takes one phrase off the end and exposes the text before it; a round without a find
  // ends the loop early.
  for (int round = 0; round < 6; ++round) {
    const std::u32string t(trim(std::u32string_view(current), isWhiteSpaceOrLineBreak));
    if (t.empty()) break;
    // Same length as `t`, so an offset found in `l` also cuts `t`, which keeps the original
    // capitals.
    const std::u32string l = lower(t);
    bool found = false;
    for (std::size_t i = 0; i < phrases.size() && !found; ++i) {
      const std::u32string& phrase = phrase32(i);
      // Only the last occurrence can stand at the end; anything but punctuation and spaces after
      // it rules the phrase out.
      const std::size_t at = l.rfind(phrase);
      if (at == std::u32string::npos) continue;
      const std::u32string_view after = std::u32string_view(l).substr(at + phrase.size());
      if (!std::all_of(after.begin(), after.end(), isPhraseTail)) continue;
      const std::u32string_view before = trim(std::u32string_view(l).substr(0, at), isWhiteSpace);
      // The phrase must be a sentence or clause of its own: "Bis morgen, vielen Dank." loses its
      // end, "Ich sage vielen Dank" keeps it. For "bye-bye" this skips the entry "bye", since a
      // hyphen precedes it, and leaves the match to the longer entry.
      if (!before.empty() && std::u32string_view(U".!?…,").find(before.back()) == std::u32string_view::npos) {
        continue;
      }
      removed.emplace_back(trim(std::u32string_view(t).substr(at), isWhiteSpaceOrLineBreak));
      current = t.substr(0, at);
      found = true;
    }
    if (!found) break;
  }

  // A phrase cut off after a comma leaves that comma dangling: "Bis morgen," becomes "Bis morgen".
  std::u32string_view r = trim(std::u32string_view(current), isWhiteSpaceOrLineBreak);
  while (!r.empty() && r.back() == U',') r = trim(r.substr(0, r.size() - 1), isWhiteSpace);

  std::optional<std::string> label;
  // Compared with the trimmed input, so white space lost at the edges alone sets no label.
  if (trimLines(text) != g) label = std::string(kNoteLabel);
  // When stock phrases were all that remained, `g` is returned with them still in it.
  if (r.empty() || removed.empty()) return {g, label};

  std::string description = label.value_or("");
  // Phrases were collected from the end backwards; reversing restores reading order, so "Fertig.
  // Vielen Dank. Tschüss." reports "Vielen Dank. Tschüss."
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    if (!description.empty()) description += ' ';
    description += encode(*it);
  }
  return {encode(r), description};
}

// Words are joined with spaces so that a note spread over several is found: "Hallo", "[laute",
// "Musik]", "ja" gives 1 and 2.
std::set<int> HallucinationFilter::noiseWordIndices(const std::vector<std::string>& words) {
  std::u16string joined;
  std::vector<int> owner;  // word index of every UTF-16 code unit of `joined`
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      joined.push_back(u' ');
      owner.push_back(static_cast<int>(i));
    }
    // Match positions count UTF-16 code units, so `owner` must grow by one entry per unit added to
    // `joined`; otherwise `owner[k]` would name the wrong word or run past the end.
    const std::u16string word = platform::regex::toUtf16(words[i]);
    joined += word;
    owner.insert(owner.end(), word.size(), static_cast<int>(i));
  }
  std::set<int> out;
  for (const Regex* pattern : {&soundNotePattern(), &creditPattern()}) {
    for (const auto& m : pattern->matches(joined)) {
      for (std::size_t k = m.begin; k < m.end; ++k) out.insert(owner[k]);
    }
  }
  return out;
}

}  // namespace quindle::core
