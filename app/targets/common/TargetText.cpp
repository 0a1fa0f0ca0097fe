/*
 * Trimming and control character replacement decode the text to code points, work on those and
 * encode it again, so a multi-byte character is handled whole. Cutting instead adds up the byte
 * lengths of whole graphemes and slices the original bytes.
 */
#include "app/targets/common/TargetText.h"

#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

namespace quindle::app::TargetText {
namespace {

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpace(char32_t c) {
  return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

template <typename Drop>
std::string trim(std::string_view text, Drop drop) {
  // White space such as U+00A0 takes several bytes in UTF-8, so the ends are compared by code
  // point. For text that is all white space, `begin` reaches `end` and the result is empty.
  const std::u32string points = platform::utf8::decodeLossy(text);
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && drop(points[begin])) ++begin;
  while (end > begin && drop(points[end - 1])) --end;
  return platform::utf8::encode(std::u32string_view(points).substr(begin, end - begin));
}

}  // namespace

std::string prefix(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  std::size_t taken = 0;
  for (const std::string_view character : platform::unicode::graphemes(text)) {
    if (taken == count) break;
    bytes += character.size();
    ++taken;
  }
  return std::string(text.substr(0, bytes));
}

std::string trimmed(std::string_view text) {
  return trim(text, [](char32_t c) { return isSpace(c) || isLineBreak(c); });
}

// A line break stops the trimming: " \n a " becomes "\n a".
std::string trimmedSpaces(std::string_view text) { return trim(text, isSpace); }

std::string oneLine(std::string_view title) {
  std::u32string points = platform::utf8::decodeLossy(title);
  for (char32_t& c : points) {
    // Replaced one for one, not collapsed: "a\r\nb" becomes "a", two spaces, "b".
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = U' ';
  }
  return platform::utf8::encode(points);
}

}  // namespace quindle::app::TargetText
