/*
 * Derives language codes and display names from identifiers through ICU, and upper-cases the first
 * character of a text. The functions keep no state between calls. An identifier or code that leads
 * to no result gives nullopt rather than an error.
 */
#include "platform/foundation/locale/LocaleNames.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>

namespace quindle::platform::locale {
namespace {

bool isPosixNeutral(std::string_view identifier) {
  // Cuts off encoding and modifier first, so "C.UTF-8" is tested as "C". With neither mark
  // present, find_first_of gives npos and substr keeps the whole identifier.
  const std::string_view base = identifier.substr(0, identifier.find_first_of(".@"));
  return base.empty() || base == "C" || base == "POSIX";
}

}  // namespace

std::optional<std::string> languageCode(std::string_view identifier) {
  if (isPosixNeutral(identifier)) return std::nullopt;
  // ICU takes a null-terminated string, which a string_view does not promise, hence the copy.
  const std::string id(identifier);
  const icu::Locale locale = icu::Locale::createCanonical(id.c_str());
  if (locale.isBogus()) return std::nullopt;
  std::string code = locale.getLanguage();
  if (code.empty()) return std::nullopt;
  // A language subtag is two or three letters (or a registered five-to-eight); anything else is not one.
  if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isalpha(c) != 0; })) {
    return std::nullopt;
  }
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
  return code;
}

std::optional<std::string> languageName(std::string_view code, std::string_view displayLocale) {
  if (code.empty()) return std::nullopt;
  const std::string language(code);
  const std::string display(displayLocale);
  const icu::Locale target(language.c_str());
  if (target.isBogus()) return std::nullopt;
  icu::UnicodeString name;
  target.getDisplayLanguage(icu::Locale(display.c_str()), name);
  std::string out;
  name.toUTF8String(out);
  // ICU answers with the code itself when its data has no name.
  if (out.empty() || out == language) return std::nullopt;
  return out;
}

std::string capitalizeFirst(std::string_view text) {
  if (text.empty()) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t end = 0;
  UChar32 first = 0;
  // Moves `end` past the first character, however many bytes it has: for "über" it becomes 2, and
  // the rest is appended from there. Ill-formed bytes make `first` negative.
  U8_NEXT(bytes, end, length, first);
  if (first < 0) return std::string(text);  // not UTF-8 at the start: leave it alone
  // u_toupper maps one code point to one code point, so "ß" stays "ß" instead of growing to "SS".
  icu::UnicodeString upper(u_toupper(first));
  std::string out;
  upper.toUTF8String(out);
  out.append(text.substr(static_cast<std::size_t>(end)));
  return out;
}

}  // namespace quindle::platform::locale
