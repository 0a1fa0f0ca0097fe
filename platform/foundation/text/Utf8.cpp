/*
 * Checks, decodes, repairs and encodes UTF-8. Everything that reads bytes rests on one scanner,
 * whose signed result says both whether a sequence is well-formed and how many bytes to step over.
 * Strict callers stop at the first negative result, while lossy ones put in a replacement
 * character and go on. Encoding runs the other way through a single append function, which
 * replaces values that UTF-8 cannot carry.
 */
#include "platform/foundation/text/Utf8.h"

namespace quindle::platform::utf8 {
namespace {

// Length of the well-formed sequence starting at `i`, or the length of the maximal ill-formed
// prefix (at least 1) as a negative number. Follows table 3-7 of the Unicode standard.
int sequenceAt(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  int need = 0;
  // Bounds for the second byte only; later bytes use 80 to BF. Narrowing them rejects bad values
  // early: E0 9F would be overlong, ED A0 would start a surrogate, F0 8F would be overlong and F4
  // 90 would pass U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // The k bytes before this point were acceptable, so they form one ill-formed piece: E2 82 at
    // the end of the text gives -2. The byte that failed is not counted, as it may start a
    // sequence of its own.
    if (i + static_cast<std::size_t>(k) >= s.size()) return -k;
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return -k;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return need + 1;
}

}  // namespace

std::size_t sequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  char32_t cp = 0;
  const int n = sequenceAt(s, 0, cp);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool isValid(std::string_view s) { return decode(s).has_value(); }

std::optional<std::u32string> decode(std::string_view text, std::size_t* badOffset) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const int n = sequenceAt(text, i, cp);
    if (n < 0) {
      // This is where the ill-formed sequence starts, not the byte that broke it: "a" followed by
      // E2 82 "A" reports 1. On success badOffset is left untouched.
      if (badOffset) *badOffset = i;
      return std::nullopt;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::u32string decodeLossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const int n = sequenceAt(bytes, i, cp);
    if (n < 0) {
      out.push_back(kReplacementCharacter);
      i += static_cast<std::size_t>(-n);
    } else {
      out.push_back(cp);
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

// Well-formed runs are copied as they are: a valid sequence encodes back to its own bytes.
void appendLossy(std::string& out, std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t run = 0;  // start of the well-formed bytes not yet copied
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const int n = sequenceAt(bytes, i, cp);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    // For "a", FF, "b" this copies "a" and the replacement, then run moves to 2 and the final
    // append adds "b".
    out.append(bytes.substr(run, i - run)).append(kReplacement);
    i += static_cast<std::size_t>(-n);
    run = i;
  }
  out.append(bytes.substr(run));
}

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendLossy(out, bytes);
  return out;
}

void append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 02 and 2C in hexadecimal, giving E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view codePoints) {
  std::string out;
  // One byte per code point is the least needed; text beyond ASCII makes the string grow.
  out.reserve(codePoints.size());
  for (char32_t cp : codePoints) append(out, cp);
  return out;
}

}  // namespace quindle::platform::utf8
