// Ordering texts as a language sorts them, on ICU's collation data.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::locale {

// One language's collation, made once (building one is costly) and asked many times. Comparing is
// reentrant. A locale without collation data of its own sorts by the root collation; should no collator be
// available at all, texts compare by code point.
class Collation {
 public:
  struct Options {
    bool numeric = false;          // "App 2" before "App 10"
    bool caseInsensitive = false;  // "xterm" and "XTerm" equal; accents still count
  };

  explicit Collation(std::string_view locale, Options options);
  explicit Collation(std::string_view locale) : Collation(locale, Options{}) {}
  ~Collation();
  Collation(const Collation&) = delete;
  Collation& operator=(const Collation&) = delete;

  // Negative when `a` sorts before `b`, zero when they are equal to the reader, positive otherwise. UTF-8;
  // ill-formed bytes do not stop the comparison.
  [[nodiscard]] int compare(std::string_view a, std::string_view b) const;

 private:
  struct Collator;
  std::unique_ptr<Collator> collator_;
};

// The positions of `texts` (UTF-8) in ascending order under the collation of `locale` ("de", "en",
// "pt-BR"); texts that compare equal keep their order.
[[nodiscard]] std::vector<std::size_t> collatedOrder(const std::vector<std::string>& texts, std::string_view locale);

}  // namespace quindle::platform::locale
