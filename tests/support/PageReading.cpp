/*
 * Pulls a title and a plain-text snippet out of a page by searching for fixed strings, without
 * parsing the HTML, and checks UTF-8 byte by byte. For the snippet, entities are decoded first,
 * then tags are replaced, then white space is collapsed and trimmed; each step works on the result
 * of the one before.
 */
#include "tests/support/PageReading.h"

#include <cstdint>

namespace quindle::testing {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement is not scanned again; from must
  // not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string decodeEntities(std::string text) {
  replaceAll(text, "&lt;", "<");
  replaceAll(text, "&gt;", ">");
  replaceAll(text, "&quot;", "\"");
  replaceAll(text, "&#39;", "'");
  // The ampersand comes last: "&amp;lt;" has to end as "&lt;", and decoding it first would go on
  // to make "<".
  replaceAll(text, "&amp;", "&");
  return text;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

PageSummary readPageSummary(std::string_view page) {
  PageSummary out;
  if (auto open = page.find("<title>"); open != std::string_view::npos) {
    const auto from = open + 7;
    if (auto close = page.find("</title>", from); close != std::string_view::npos) {
      out.title = decodeEntities(std::string(page.substr(from, close - from)));
    }
  }
  const auto marker = page.find("class=\"txt\"");
  if (marker == std::string_view::npos) return out;
  const std::string_view rest = page.substr(marker + 11);
  const auto gt = rest.find('>');
  const auto end = rest.find("</div>");
  // The title found so far is still returned, with an empty snippet.
  if (gt == std::string_view::npos || end == std::string_view::npos || end < gt) return out;
  // As decoding precedes tag removal, "&lt;b&gt;" becomes a space just like a real tag.
  const std::string body = decodeEntities(std::string(rest.substr(gt + 1, end - gt - 1)));
  // Tags become one space each, then every run of white space one space.
  std::string untagged;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '<') {
      const auto close = body.find('>', i + 1);
      // "<>" and a '<' with no '>' after it stay as text.
      if (close != std::string::npos && close > i + 1) {
        untagged.push_back(' ');
        i = close;
        continue;
      }
    }
    untagged.push_back(body[i]);
  }
  std::string collapsed;
  for (char c : untagged) {
    if (isSpace(c)) {
      // "a<br>  b" has three spaces by now and leaves as "a b".
      if (collapsed.empty() || collapsed.back() != ' ') collapsed.push_back(' ');
    } else {
      collapsed.push_back(c);
    }
  }
  const auto first = collapsed.find_first_not_of(" \t");
  const auto last = collapsed.find_last_not_of(" \t");
  out.snippet = first == std::string::npos ? "" : collapsed.substr(first, last - first + 1);
  return out;
}

bool isWellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The lead byte tells how many continuation bytes follow (n) and holds the top bits of the
    // code point. E2 82 AC starts with n = 2 and cp = 2, then grows to 0x82 and 0x20AC.
    const auto c = static_cast<std::uint8_t>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      // A continuation byte without a lead, or a byte from 0xF8 up.
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point that needs n continuation bytes: C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace quindle::testing
