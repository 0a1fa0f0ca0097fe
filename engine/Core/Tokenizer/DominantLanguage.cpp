/*
 * Guesses a language by giving each code point of the decoded text to a script bucket through a
 * fixed range table and letting the fullest bucket choose the code. Only letters and combining
 * marks are counted, so digits, spaces and punctuation never sway the result. Han and kana compete
 * as one bucket, and kana then decides between Japanese and Chinese. No state outlives a call.
 */
#include "engine/Core/Tokenizer/DominantLanguage.h"

#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

#include <array>

namespace quindle::engine {

namespace unicode = platform::unicode;
namespace utf8 = platform::utf8;
namespace {

enum class Script {
  latin,
  cyrillic,
  greek,
  arabic,
  hebrew,
  devanagari,
  hangul,
  thai,
  lao,
  myanmar,
  han,
  kana,
  other,
  count
};

struct Range {
  char32_t first, last;
  Script script;
};

// Blocks of the scripts we tell apart; anything else with letters is "other".
constexpr Range kRanges[] = {
    {0x0041, 0x024F, Script::latin},  {0x1E00, 0x1EFF, Script::latin},    {0x0370, 0x03FF, Script::greek},
    {0x1F00, 0x1FFF, Script::greek},  {0x0400, 0x052F, Script::cyrillic}, {0x0590, 0x05FF, Script::hebrew},
    {0x0600, 0x06FF, Script::arabic}, {0x0750, 0x077F, Script::arabic},   {0x0900, 0x097F, Script::devanagari},
    {0x0E00, 0x0E7F, Script::thai},   {0x0E80, 0x0EFF, Script::lao},      {0x1000, 0x109F, Script::myanmar},
    {0x1100, 0x11FF, Script::hangul}, {0x3130, 0x318F, Script::hangul},   {0xAC00, 0xD7AF, Script::hangul},
    {0x3040, 0x30FF, Script::kana},   {0x31F0, 0x31FF, Script::kana},     {0xFF66, 0xFF9F, Script::kana},
    {0x3400, 0x4DBF, Script::han},    {0x4E00, 0x9FFF, Script::han},      {0xF900, 0xFAFF, Script::han},
    {0x20000, 0x2FA1F, Script::han},
};

// The table is scanned in order and need not be sorted, since its ranges do not overlap; both ends
// are inclusive.
Script scriptOf(char32_t c) {
  for (const auto& r : kRanges) {
    if (c >= r.first && c <= r.last) return r.script;
  }
  return Script::other;
}

bool countsAsLetter(char32_t c) {
  const auto cat = unicode::category(c);
  // Thai, Lao and Myanmar write vowels as combining marks; they still tell the script.
  return unicode::isLetter(c) || cat == unicode::Category::Mc || cat == unicode::Category::Mn;
}

}  // namespace

std::optional<std::string> dominantLanguage(std::string_view text) {
  std::array<int, static_cast<std::size_t>(Script::count)> counts{};
  for (char32_t c : utf8::decodeLossy(text)) {
    if (countsAsLetter(c)) ++counts[static_cast<std::size_t>(scriptOf(c))];
  }
  auto count = [&](Script s) { return counts[static_cast<std::size_t>(s)]; };
  // Japanese mixes kana with Han; Chinese has no kana.
  const int cjk = count(Script::han) + count(Script::kana);
  Script best = Script::count;
  int bestCount = 0;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    const auto script = static_cast<Script>(s);
    // Kana is folded into Han so that mixed Japanese is not split into two weaker buckets: 3 Han,
    // 4 kana and 5 Latin letters give 7 against 5.
    const int n = (script == Script::han) ? cjk : (script == Script::kana ? 0 : counts[s]);
    // The strict comparison gives a tie to the script declared earlier in the enum, and leaves
    // `best` at `count` when no letter was found.
    if (n > bestCount) {
      best = script;
      bestCount = n;
    }
  }
  switch (best) {
    case Script::latin:
      return "en";
    case Script::cyrillic:
      return "ru";
    case Script::greek:
      return "el";
    case Script::arabic:
      return "ar";
    case Script::hebrew:
      return "he";
    case Script::devanagari:
      return "hi";
    case Script::hangul:
      return "ko";
    case Script::thai:
      return "th";
    case Script::lao:
      return "lo";
    case Script::myanmar:
      return "my";
    case Script::han:
      // A single kana is enough for "ja", however many Han characters there are.
      return count(Script::kana) > 0 ? "ja" : "zh";
    // Kana cannot win because its share was counted under Han. A majority of letters from unlisted
    // scripts ends here too, even if a known script came second.
    case Script::other:
    case Script::kana:
    case Script::count:
      break;
  }
  return std::nullopt;
}

}  // namespace quindle::engine
