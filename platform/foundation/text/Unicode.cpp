/*
 * Answers questions about code points and reshapes UTF-8 text by way of utf8proc. The property
 * tests all go through one category lookup, which deals with out-of-range values before the
 * library sees them. Composition copies the library's buffer into a string, while cluster
 * splitting decodes one code point at a time and returns views into the caller's text, so that
 * text must outlive them.
 */
#include "platform/foundation/text/Unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace quindle::platform::unicode {
namespace {

// utf8proc_map returns memory obtained from malloc, so it has to go to free rather than delete.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

bool inRange(char32_t c) { return c <= 0x10FFFF; }

}  // namespace

Category category(char32_t c) {
  if (!inRange(c)) return Category::Cn;
  // Our enumeration keeps the library's order (UTF8PROC_CATEGORY_CN = 0 … UTF8PROC_CATEGORY_CO = 29).
  static_assert(UTF8PROC_CATEGORY_CN == 0 && UTF8PROC_CATEGORY_LU == 1 && UTF8PROC_CATEGORY_ZS == 23 &&
                UTF8PROC_CATEGORY_CO == 29);
  return static_cast<Category>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
}

bool isLetter(char32_t c) {
  const Category k = category(c);
  // Holds because Lu to Lo are neighbours in the enumeration; the four tests below depend on their
  // groups in the same way, so reordering the enumerators would break them.
  return k >= Category::Lu && k <= Category::Lo;
}
bool isMark(char32_t c) {
  const Category k = category(c);
  return k >= Category::Mn && k <= Category::Me;
}
bool isNumber(char32_t c) {
  const Category k = category(c);
  return k >= Category::Nd && k <= Category::No;
}
bool isPunctuation(char32_t c) {
  const Category k = category(c);
  return k >= Category::Pc && k <= Category::Po;
}
bool isSeparator(char32_t c) {
  const Category k = category(c);
  return k >= Category::Zs && k <= Category::Zp;
}

char32_t toLower(char32_t c) {
  if (!inRange(c)) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

std::string composed(std::string_view utf8) {
  utf8proc_uint8_t* raw = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()), static_cast<utf8proc_ssize_t>(utf8.size()),
                   &raw, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  const std::unique_ptr<utf8proc_uint8_t, FreeDeleter> out(raw);
  // A negative count is the library's error code, and the input then comes back unchanged.
  if (n < 0) return std::string(utf8);
  return std::string(reinterpret_cast<const char*>(out.get()), static_cast<std::size_t>(n));
}

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t at = 0;
  utf8proc_ssize_t clusterStart = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  // Closes the cluster at end and starts the next one there, so the pieces join up to the whole
  // text without gaps.
  const auto cut = [&](utf8proc_ssize_t end) {
    out.push_back(text.substr(static_cast<std::size_t>(clusterStart), static_cast<std::size_t>(end - clusterStart)));
    clusterStart = end;
  };
  while (at < size) {
    utf8proc_int32_t cp = -1;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes + at, size - at, &cp);
    if (used <= 0) {  // ill-formed: the byte is its own character, and nothing joins it
      if (at > clusterStart) cut(at);
      cut(at + 1);
      at += 1;
      previous = -1;
      state = 0;
      continue;
    }
    // A break is decided between two neighbours, so previous is -1 where there is none. For "e",
    // U+0301, "x" the first cut falls at byte 3, before the x. The state carries what a pair alone
    // cannot tell, such as how flag letters pair up.
    if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) cut(at);
    previous = cp;
    at += used;
  }
  if (at > clusterStart) cut(at);
  return out;
}

std::size_t graphemeCount(std::string_view utf8) { return graphemes(utf8).size(); }

}  // namespace quindle::platform::unicode
