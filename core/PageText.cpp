#include "core/PageText.h"

#include "core/L10n.h"
#include "core/TranscriptHTML.h"
#include "core/UnicodeText.h"
#include "platform/foundation/dates/DateFormat.h"

namespace quindle::core::page {
namespace {

// Whether the bytes are well-formed UTF-8 without NUL. Nearly every text is, and most are ASCII, which
// needs no decoding to tell.
bool isClean(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::encode(unicode::decode(text)) == text;
  }
  return true;
}

}  // namespace

std::string wellFormed(std::string_view text) {
  if (isClean(text)) return std::string(text);
  std::u32string decoded = unicode::decode(text);
  for (char32_t& c : decoded) {
    if (c == 0) c = 0xFFFD;
  }
  return unicode::encode(decoded);
}

std::string escaped(std::string_view text) {
  const std::string clean = wellFormed(text);
  std::string out;
  out.reserve(clean.size() + clean.size() / 8);
  for (char c : clean) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string start(std::string_view title) {
  constexpr std::string_view kTitleMark = "__TITLE__";
  constexpr std::string_view kLangMark = "__LANG__";
  const std::string_view head = TranscriptHTML::head;
  // The marks are filled by position, so a title that itself reads "__LANG__" stays as it is.
  const std::size_t langAt = head.find(kLangMark);
  const std::size_t titleAt = head.find(kTitleMark);
  std::string out;
  out.reserve(head.size() + title.size() + 16);
  out.append(head.substr(0, langAt));
  out.append(L10n::current());
  out.append(head.substr(langAt + kLangMark.size(), titleAt - langAt - kLangMark.size()));
  out.append(escaped(title));
  out.append(head.substr(titleAt + kTitleMark.size()));
  return out;
}

std::string longDate(std::chrono::system_clock::time_point when) {
  using platform::dates::Style;
  return platform::dates::format(when, Style::longStyle, Style::none, L10n::current());
}

std::string longDateAndTime(std::chrono::system_clock::time_point when) {
  using platform::dates::Style;
  return platform::dates::format(when, Style::longStyle, Style::shortStyle, L10n::current());
}

std::string convertedLocally() {
  // The pages name the machine the conversion ran on by its kind, in the words this desktop uses.
  return T(LS("lokal umgewandelt auf diesem %1", T("Computer")));
}

}  // namespace quindle::core::page
