/*
 * Wraps an ICU pattern so callers can find, capture or remove matches in text. Construction
 * compiles the pattern or throws; after that the pattern is only read, and each query builds its
 * own matcher, which is what lets threads share one object. Queries that take UTF-8 convert it to
 * UTF-16 first, since ICU counts positions there, and convert the pieces they return back.
 */
#include "platform/foundation/regex/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace quindle::platform::regex {
namespace {

// The result points into the caller's buffer, so that buffer must outlive it and stay unchanged.
icu::UnicodeString alias(std::u16string_view text) {
  // A read-only alias: no copy of the caller's text.
  return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, Case letterCase, Anchors anchors) : impl_(std::make_unique<Impl>()) {
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  uint32_t flags = letterCase == Case::insensitive ? UREGEX_CASE_INSENSITIVE : 0;
  if (anchors == Anchors::lines) flags |= UREGEX_MULTILINE;
  impl_->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), flags,
      where, status));
  if (U_FAILURE(status) || !impl_->pattern) {
    throw RegexError("regular expression '" + std::string(pattern) + "' does not compile at offset " +
                     std::to_string(where.offset) + ": " + u_errorName(status));
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<Range> Regex::matches(std::u16string_view text) const {
  std::vector<Range> out;
  const icu::UnicodeString input = alias(text);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to `input` rather than copying it, so `input` is declared first and is
  // destroyed after the matcher.
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return out;
  // An ICU error during the scan ends the loop, and the matches gathered so far are returned.
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t begin = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    out.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
  }
  return out;
}

bool Regex::search(std::string_view utf8) const {
  const std::u16string text = toUtf16(utf8);
  const icu::UnicodeString input = alias(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

std::vector<std::string> Regex::captures(std::string_view utf8, int group) const {
  std::vector<std::string> out;
  const std::u16string text = toUtf16(utf8);
  const icu::UnicodeString input = alias(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return out;
  // groupCount() leaves out group 0, the whole match, so a pattern with two groups accepts 0, 1
  // and 2.
  const bool hasGroup = group >= 0 && group <= matcher->groupCount();
  while (matcher->find(status) && U_SUCCESS(status)) {
    std::string piece;
    if (hasGroup) {
      const int32_t begin = matcher->start(group, status);
      const int32_t end = matcher->end(group, status);
      if (U_FAILURE(status)) break;
      // ICU reports -1 as the start of a group that took no part in the match; `piece` then stays
      // empty.
      if (begin >= 0 && end >= begin) {
        piece = toUtf8(
            std::u16string_view(text).substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
      }
    }
    // Pushed even when empty, so that entry i belongs to match i.
    out.push_back(std::move(piece));
  }
  return out;
}

std::string Regex::removeAll(std::string_view utf8) const {
  const std::u16string text = toUtf16(utf8);
  const std::vector<Range> found = matches(text);
  // Without a match the original bytes go back untouched, ill-formed sequences included; otherwise
  // the round trip turns those into U+FFFD.
  if (found.empty()) return std::string(utf8);
  std::u16string kept;
  kept.reserve(text.size());
  std::size_t at = 0;
  for (const Range& r : found) {
    // Ranges come in order and do not overlap, so `r.begin - at` cannot wrap. Removing "b" from
    // "abcabc" gives [1,2) and [4,5), which keeps "a", "ca" and the tail "c".
    kept.append(text, at, r.begin - at);
    at = r.end;
  }
  kept.append(text, at, std::u16string::npos);
  return toUtf8(kept);
}

std::u16string toUtf16(std::string_view utf8) {
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  alias(utf16).toUTF8String(out);
  return out;
}

}  // namespace quindle::platform::regex
