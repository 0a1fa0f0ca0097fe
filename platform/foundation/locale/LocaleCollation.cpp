/*
 * Orders UTF-8 texts by an ICU collator that the constructor builds once and compare() consults
 * for each pair. When ICU gives no collator the pointer stays null, and compare() falls back to
 * byte order. collatedOrder() sorts positions, so the texts themselves are not moved.
 */
#include "platform/foundation/locale/LocaleCollation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>

namespace quindle::platform::locale {

struct Collation::Collator {
  std::unique_ptr<icu::Collator> icu;
};

Collation::Collation(std::string_view locale, Options options) : collator_(std::make_unique<Collator>()) {
  const std::string id(locale);
  UErrorCode status = U_ZERO_ERROR;
  collator_->icu.reset(icu::Collator::createInstance(icu::Locale(id.c_str()), status));
  if (U_FAILURE(status)) {
    collator_->icu.reset();
    return;
  }
  // Secondary strength ignores case but keeps accents: "a" equals "A", not "á".
  if (options.caseInsensitive) collator_->icu->setStrength(icu::Collator::SECONDARY);
  if (options.numeric) {
    UErrorCode attributeStatus = U_ZERO_ERROR;
    collator_->icu->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, attributeStatus);
  }
}

// Defined here because unique_ptr can delete Collator only where that type is complete.
Collation::~Collation() = default;

int Collation::compare(std::string_view a, std::string_view b) const {
  if (!collator_->icu) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      collator_->icu->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return static_cast<int>(result);
}

std::vector<std::size_t> collatedOrder(const std::vector<std::string>& texts, std::string_view locale) {
  // Starts as 0, 1, 2 and so on; for {"b", "a"} the sort turns {0, 1} into {1, 0}.
  std::vector<std::size_t> order(texts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const Collation collation(locale);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return collation.compare(texts[a], texts[b]) < 0; });
  return order;
}

}  // namespace quindle::platform::locale
