// Feeds arbitrary bytes, as a desktop-entry file may hold them, to its parser. Nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/desktop/DesktopEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quindle::platform::desktop::parseDesktopEntry(text, "fuzz", "de");
  return 0;
}
