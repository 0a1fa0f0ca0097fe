/*
 * Splits one literal of space-separated language codes on the first request and returns that same
 * list by reference from then on.
 */
#include "core/Constants.h"

namespace quindle::core::Constants {
namespace {

// Each row but the last ends in a space because adjacent literals are joined as they stand:
// without it "ht" and "hu" would become "hthu".
constexpr std::string_view kWhisperLanguageList =
    "af am ar as az ba be bg bn bo br bs ca cs cy da de el en es et eu fa fi fo fr gl gu ha haw he hi hr ht "
    "hu hy id is it ja jw ka kk km kn ko la lb ln lo lt lv mg mi mk ml mn mr ms mt my ne nl nn no oc pa pl "
    "ps pt ro ru sa sd si sk sl sn so sq sr su sv sw ta te tg th tk tl tr tt uk ur uz vi yi yo yue zh";

std::vector<std::string> splitAtSpaces(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

const std::vector<std::string>& whisperLanguages() {
  static const std::vector<std::string> languages = splitAtSpaces(kWhisperLanguageList);
  return languages;
}

}  // namespace quindle::core::Constants
