// Feeds arbitrary bytes, as Hyprland's "j/clients" and "j/activewindow" replies, to their readers.
// Nothing may crash; every window read has an address and a process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktop/wayland/HyprlandClients.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::platform::desktop::wayland;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto clients = hyprlandClients(text)) {
    if (clients->size() > kMostHyprlandClients) std::abort();
    for (const auto& c : *clients) {
      if (c.address == 0 || c.pid <= 0) std::abort();
    }
  }
  if (const auto active = hyprlandActiveWindow(text); active && (active->address == 0 || active->pid <= 0)) {
    std::abort();
  }
  return 0;
}
