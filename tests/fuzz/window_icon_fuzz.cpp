// Feeds arbitrary 32-bit items, as a window's _NET_WM_ICON may hold them, to the icon picker. Nothing may
// crash, hang or read past the items.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/desktop/x11/WindowIcon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint32_t> items(size / 4);
  if (!items.empty()) std::memcpy(items.data(), data, items.size() * 4);
  for (int side : {1, 36, 4096}) (void)quindle::platform::desktop::x11::pickIcon(items, side);
  return 0;
}
