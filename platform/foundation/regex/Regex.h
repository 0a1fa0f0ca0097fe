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

  Regex(std::string_view pattern, Case letterCase);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Every non-overlapping match, left to right.
  [[nodiscard]] std::vector<Range> matches(std::u16string_view text) const;
  // Whether the pattern matches anywhere in the text.
  [[nodiscard]] bool search(std::string_view utf8) const;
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
