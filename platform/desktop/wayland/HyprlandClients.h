// Hyprland's windows as "j/clients" and "j/activewindow" give them (hyprctl clients -j, activewindow -j).
// Outside input: a field missing or of another kind reads as absent, a reply that is no list as none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::desktop::wayland {

struct HyprlandClient {
  std::uint64_t address = 0;  // "0x55d5c2a0b3f0", the window's name in "address:0x…" dispatches
  std::string windowClass;    // the app id of a Wayland client, the WM_CLASS class of an X11 one
  std::string title;
  int pid = 0;
  bool xwayland = false;
  bool floating = false;
  bool hidden = false;      // unmapped or hidden (a special workspace not shown)
  int focusHistoryId = -1;  // 0 for the window focused last, counting up; -1 when not given
  friend bool operator==(const HyprlandClient&, const HyprlandClient&) = default;
};

// The clients of a "j/clients" reply, in its order; nothing for a reply that is no list.
inline constexpr std::size_t kMostHyprlandClients = 4096;
[[nodiscard]] std::optional<std::vector<HyprlandClient>> hyprlandClients(std::string_view json);
// The window of a "j/activewindow" reply; nothing when none is active ("{}") or the reply is no window.
[[nodiscard]] std::optional<HyprlandClient> hyprlandActiveWindow(std::string_view json);
// "address:0x…" as the dispatchers take it.
[[nodiscard]] std::string hyprlandAddress(std::uint64_t address);

}  // namespace quindle::platform::desktop::wayland
