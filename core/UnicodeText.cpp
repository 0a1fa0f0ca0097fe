/*
 * Converts between UTF-8 and code points, and trims by code point so that a multi-byte space such
 * as U+00A0 is matched whole.
 */
#include "core/UnicodeText.h"

#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

namespace quindle::core::unicode {

std::u32string decode(std::string_view text) { return platform::utf8::decodeLossy(text); }

std::string encode(std::u32string_view text) { return platform::utf8::encode(text); }

bool isWhiteSpace(char32_t c) {
  return c == U'\t' || platform::unicode::category(c) == platform::unicode::Category::Zs;
}

// The range 0x0A to 0x0D covers line feed, vertical tab, form feed and carriage return.
bool isWhiteSpaceOrLineBreak(char32_t c) {
  return isWhiteSpace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimWhiteSpaceAndLineBreaks(std::string_view utf8) {
  // Leave the bytes as they are unless something is trimmed, so ill-formed text is not rewritten.
  const std::u32string text = decode(utf8);
  const std::u32string_view kept = trim(std::u32string_view(text), isWhiteSpaceOrLineBreak);
  // trim() can only shorten its view, so equal sizes prove that nothing was dropped.
  if (kept.size() == text.size()) return std::string(utf8);
  return encode(kept);
}

}  // namespace quindle::core::unicode
