// Ordering texts as a language sorts them, on ICU's collation data. Reentrant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::locale {

// The positions of `texts` (UTF-8) in ascending order under the collation of `locale` ("de", "en",
// "pt-BR"); texts that compare equal keep their order. A locale without collation data of its own sorts
// by the root collation; should no collator be available at all, by code point.
[[nodiscard]] std::vector<std::size_t> collatedOrder(const std::vector<std::string>& texts, std::string_view locale);

}  // namespace quindle::platform::locale
