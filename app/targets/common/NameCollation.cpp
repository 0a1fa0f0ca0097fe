#include "app/targets/common/NameCollation.h"

#include "core/L10n.h"
#include "platform/foundation/locale/LocaleCollation.h"

namespace quindle::app {

int compareNames(const std::string& a, const std::string& b) {
  // Made once: the interface language does not change while running.
  static const platform::locale::Collation collation(core::L10n::current(), {.numeric = true, .caseInsensitive = true});
  return collation.compare(a, b);
}

}  // namespace quindle::app
