// The language lists of the settings, as plain data: a speech-model language's display name in an
// interface language, and the model languages not yet spoken in the order that language sorts their
// names. Pure functions over the locale data; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quindle::app::LanguageChoices {

// The name of a model language in `interfaceLanguage`, first letter upper-cased; a code the locale data
// has no name for, or one the model does not know (`modelLanguages`), is shown as the code itself, so an
// odd stored value is visible rather than dressed up as a language.
[[nodiscard]] std::string displayName(std::string_view code, std::string_view interfaceLanguage,
                                      const std::vector<std::string>& modelLanguages);

// The model languages not in `spoken`, sorted by display name under the interface language's collation;
// equal names keep the model's order.
[[nodiscard]] std::vector<std::string> addable(const std::vector<std::string>& modelLanguages,
                                               const std::vector<std::string>& spoken,
                                               std::string_view interfaceLanguage);

}  // namespace quindle::app::LanguageChoices
