// Language codes and language names from locale identifiers, on ICU's locale data. Reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindle::platform::locale {

// The language code of a locale identifier such as "de_DE.UTF-8", "nb-NO" or "en": lower-case, as the
// locale data names it ("iw" reads as "he"). Nullopt when the identifier names no language ("", "C",
// "POSIX" or text that is not a locale identifier).
[[nodiscard]] std::optional<std::string> languageCode(std::string_view identifier);

// The name of a language in the language of `displayLocale` ("de" shown in "en" is "German"), as UTF-8;
// nullopt when the locale data has no name for the code.
[[nodiscard]] std::optional<std::string> languageName(std::string_view code, std::string_view displayLocale);

// The text with its first character in upper case and the rest as it is ("deutsch" -> "Deutsch").
[[nodiscard]] std::string capitalizeFirst(std::string_view text);

}  // namespace quindle::platform::locale
