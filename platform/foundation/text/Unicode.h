// Unicode character properties and text forms the layers above need, so that only this folder knows the
// Unicode library: general categories, simple lower-casing, the composed form (NFC) and user-perceived
// characters (extended grapheme clusters). Reentrant; no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::unicode {

// The general category of a code point, in the standard's order; values outside Unicode are `Cn`.
enum class Category {
  Cn,
  Lu,
  Ll,
  Lt,
  Lm,
  Lo,
  Mn,
  Mc,
  Me,
  Nd,
  Nl,
  No,
  Pc,
  Pd,
  Ps,
  Pe,
  Pi,
  Pf,
  Po,
  Sm,
  Sc,
  Sk,
  So,
  Zs,
  Zl,
  Zp,
  Cc,
  Cf,
  Cs,
  Co,
};

[[nodiscard]] Category category(char32_t c);
[[nodiscard]] bool isLetter(char32_t c);       // L*
[[nodiscard]] bool isMark(char32_t c);         // M*
[[nodiscard]] bool isNumber(char32_t c);       // N*
[[nodiscard]] bool isPunctuation(char32_t c);  // P*
[[nodiscard]] bool isSeparator(char32_t c);    // Z*

// The simple (one code point to one) lower-case mapping; a code point without one maps to itself.
[[nodiscard]] char32_t toLower(char32_t c);

// The canonically composed form (NFC) of a UTF-8 text; a text that is not valid UTF-8 is returned as it is.
[[nodiscard]] std::string composed(std::string_view utf8);

// The text cut into user-perceived characters; a byte that is not UTF-8 stands alone and joins nothing.
[[nodiscard]] std::vector<std::string_view> graphemes(std::string_view utf8);
[[nodiscard]] std::size_t graphemeCount(std::string_view utf8);

}  // namespace quindle::platform::unicode
