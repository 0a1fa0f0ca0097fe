#include "platform/foundation/locale/LocaleCollation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace quindle::platform::locale {

std::vector<std::size_t> collatedOrder(const std::vector<std::string>& texts, std::string_view locale) {
  std::vector<std::size_t> order(texts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::string id(locale);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(id.c_str()), status));
  if (U_FAILURE(status) || !collator) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
    return order;
  }
  // Converted once: a comparison sort asks for each text many times.
  std::vector<icu::UnicodeString> unicode;
  unicode.reserve(texts.size());
  for (const std::string& text : texts) unicode.push_back(icu::UnicodeString::fromUTF8(text));
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    UErrorCode compareStatus = U_ZERO_ERROR;
    return collator->compare(unicode[a], unicode[b], compareStatus) == UCOL_LESS;
  });
  return order;
}

}  // namespace quindle::platform::locale
