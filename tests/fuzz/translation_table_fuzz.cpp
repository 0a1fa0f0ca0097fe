// Feeds arbitrary bytes to the translation-table parser and, when a table comes out, translates with
// it; also uses the bytes as a format for the placeholder filler. Nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/L10n.h"
#include "core/TranslationTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = {"a", "%1", "", "%1", "\xff"};
  (void)quindle::core::L10n::fill(text, args);
  (void)quindle::core::L10n::fill(text, {});
  try {
    const auto table = quindle::core::TranslationTable::parse(text);
    (void)table.find(text);
    (void)quindle::core::L10n::translate(quindle::core::LS(std::string(text), 1, 2.5), &table);
  } catch (const quindle::core::TranslationTableError&) {
  }
  return 0;
}
