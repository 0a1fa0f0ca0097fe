#include "core/UnicodeText.h"

#include <utf8proc.h>

namespace quindle::core::unicode {

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t used = utf8proc_iterate(p, left, &cp);
    if (used <= 0) {
      cp = 0xFFFD;
      used = 1;
    }
    out.push_back(static_cast<char32_t>(cp));
    p += used;
    left -= used;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

bool isWhiteSpace(char32_t c) {
  return c == U'\t' || (c <= 0x10FFFF && utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS);
}

bool isWhiteSpaceOrLineBreak(char32_t c) {
  return isWhiteSpace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimWhiteSpaceAndLineBreaks(std::string_view utf8) {
  // Leave the bytes as they are unless something is trimmed, so ill-formed text is not rewritten.
  const std::u32string text = decode(utf8);
  const std::u32string_view kept = trim(std::u32string_view(text), isWhiteSpaceOrLineBreak);
  if (kept.size() == text.size()) return std::string(utf8);
  return encode(kept);
}

}  // namespace quindle::core::unicode
