// One request on Hyprland's command socket, as hyprctl sends it: a connection per request, the reply
// ending when Hyprland closes it. Waits at most `limit` in all and keeps at most kLargestReply bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace quindle::platform::desktop::wayland {

inline constexpr std::size_t kLargestHyprlandReply = 16u << 20;

// The reply; nullopt with `why` filled when the socket cannot be reached or does not answer in time.
[[nodiscard]] std::optional<std::string> hyprlandRequest(const std::string& socket, const std::string& text,
                                                         std::chrono::milliseconds limit, std::string& why);

}  // namespace quindle::platform::desktop::wayland
