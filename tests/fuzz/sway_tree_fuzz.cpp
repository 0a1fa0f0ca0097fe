// Feeds arbitrary bytes, as sway's get_tree reply, to the reading of its windows. Nothing may crash or hang;
// every window read has a process, and the focus order numbers the windows once each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/desktop/wayland/SwayWindowTree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::platform::desktop::wayland;
  const auto windows = swayWindows(std::string_view(reinterpret_cast<const char*>(data), size));
  if (windows.size() > kMostWindows) std::abort();
  std::vector<bool> seen(windows.size(), false);
  for (const auto& w : windows) {
    if (w.pid <= 0) std::abort();
    if (w.recency < 0 || static_cast<std::size_t>(w.recency) >= windows.size() || seen[w.recency]) std::abort();
    seen[w.recency] = true;
  }
  return 0;
}
