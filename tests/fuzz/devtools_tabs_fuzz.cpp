// Feeds arbitrary bytes, as a DevTools endpoint's "/json/list" reply and a DevToolsActivePort file, to their
// readers. Nothing may crash; every tab read has an id, and a port read is a usable one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/browser/DevToolsTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::platform::browser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto tabs = parseTabList(text)) {
    if (tabs->size() > kMostTabs) std::abort();
    for (const auto& tab : *tabs) {
      if (tab.id.empty()) std::abort();
    }
  }
  if (const auto port = portFromActivePortFile(text); port && (*port <= 0 || *port > 65535)) std::abort();
  return 0;
}
