// Texts that count things: a message in ICU's message syntax whose plural selections pick the form the
// language's plural rules give for a number ("{0, plural, one {# Seite} other {# Seiten}}"). Reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::locale {

// True when the text holds a plural selection, that is when it must go through formatPlural().
[[nodiscard]] bool isPluralMessage(std::string_view text);

// The message with value N at argument N ("{0}", "{0, plural, …}", "#" inside a selection, formatted as
// the locale writes numbers). A value that reads whole as a decimal number is passed as that number, any
// other as its text. Nullopt when the message is not valid message syntax or a selection's value is not
// a number; `error` then says why.
[[nodiscard]] std::optional<std::string> formatPlural(std::string_view message, std::string_view localeId,
                                                      const std::vector<std::string>& values,
                                                      std::string* error = nullptr);

}  // namespace quindle::platform::locale
