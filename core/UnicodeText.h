// Text as Unicode code points, and the white-space sets the transcription service trims with:
// "white space" is the tab and the space separators (Zs); "line breaks" add U+000A–U+000D, U+0085,
// U+2028 and U+2029.
#pragma once

#include <string>
#include <string_view>

namespace quindle::core::unicode {

// Each maximal ill-formed part of the bytes becomes one U+FFFD.
[[nodiscard]] std::u32string decode(std::string_view utf8);
[[nodiscard]] std::string encode(std::u32string_view text);

[[nodiscard]] bool isWhiteSpace(char32_t c);
[[nodiscard]] bool isWhiteSpaceOrLineBreak(char32_t c);

template <typename Pred>
[[nodiscard]] std::u32string_view trim(std::u32string_view s, Pred drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

// Trims white space and line breaks from both ends.
[[nodiscard]] std::string trimWhiteSpaceAndLineBreaks(std::string_view utf8);

}  // namespace quindle::core::unicode
