// Feeds arbitrary bytes, as a terminal or browser source may print them, to the target parsers. Nothing
// may crash or hang, and every name that comes out is one line of valid UTF-8 within its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/targets/browser/BrowserOutput.h"
#include "app/targets/common/TargetText.h"
#include "app/targets/terminal/TerminalOutput.h"
#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

namespace {

void check(const std::string& shown, std::size_t length) {
  if (!quindle::platform::utf8::isValid(shown)) std::abort();
  if (shown.find('\n') != std::string::npos) std::abort();
  if (quindle::platform::unicode::graphemeCount(shown) > length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::app;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto found = Terminals::parseCurrent(text)) check(found->name, Terminals::kCurrentNameLength);
  for (const auto& found : Terminals::parseList(text)) check(found.name, Terminals::kListNameLength);
  if (auto found = Browsers::sep(text)) check(found->title, Browsers::kTitleLength);
  for (const auto& tab : Browsers::parseList(text)) check(tab.title, Browsers::kTitleLength);
  (void)Browsers::referenceParts(text);
  (void)TargetText::trimmed(text);
  return 0;
}
