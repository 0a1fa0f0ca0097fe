// A small guesser of the dominant language of a text from the writing systems of its letters. It only
// needs to tell apart the languages whose words are not separated by spaces, so Latin script gives
// "en" whatever the language, and other scripts give one representative code each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindle::engine {

// Absent for an empty text or one without letters. Han with any kana counts as Japanese.
[[nodiscard]] std::optional<std::string> dominantLanguage(std::string_view text);

}  // namespace quindle::engine
