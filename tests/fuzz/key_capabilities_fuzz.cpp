// Feeds arbitrary bytes, as a device's capabilities/key file in sysfs may hold them, to its parser.
// Nothing may crash, and no key code may be read past the words found.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/desktop/evdev/KeyCapabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto caps = quindle::platform::desktop::evdev::KeyCapabilities::parse(text);
  (void)caps.isKeyboardWith(97);
  (void)caps.has(0xffff);
  return 0;
}
