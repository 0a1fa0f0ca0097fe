// Unicode regular expressions with the ICU pattern syntax, and UTF-8/UTF-16 conversion. Match positions are
// UTF-16 code units, as callers that map matches back onto words count them. A compiled Regex is immutable
// and may be used from several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::regex {

// A pattern that does not compile; the message names the pattern and where it failed.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Half-open range of UTF-16 code units.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Range&) const = default;
};

class Regex {
 public:
  enum class Case { sensitive, insensitive };
  // Where "^" and "$" match: at the ends of the whole text, or also at every line start and end.
  enum class Anchors { text, lines };

  Regex(std::string_view pattern, Case letterCase, Anchors anchors = Anchors::text);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Every non-overlapping match, left to right.
  [[nodiscard]] std::vector<Range> matches(std::u16string_view text) const;
  // Whether the pattern matches anywhere in the text.
  [[nodiscard]] bool search(std::string_view utf8) const;
  // Capture group `group` of every non-overlapping match, left to right; a group that took no part in
  // a match, or that the pattern does not have, gives an empty text for it.
  [[nodiscard]] std::vector<std::string> captures(std::string_view utf8, int group) const;
  // The text with every match removed.
  [[nodiscard]] std::string removeAll(std::string_view utf8) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Ill-formed UTF-8 sequences become U+FFFD.
[[nodiscard]] std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
[[nodiscard]] std::string toUtf8(std::u16string_view utf16);

}  // namespace quindle::platform::regex
