// The windows of sway's tree (the reply to get_tree): every view, tiled or floating, with what the
// targets need of it. Read from outside input: a node that lacks a field or has one of the wrong kind
// is read without it, and nothing in the reply can make the reading fail or loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::desktop::wayland {

struct SwayWindow {
  long id = 0;           // sway's container id, "[con_id=N]"; it grows with every new container
  std::string appId;     // a Wayland client's app id; empty for an X11 window
  std::string x11Class;  // an XWayland window's WM_CLASS class
  std::string x11Instance;
  std::string title;  // empty when the window has none
  int pid = 0;
  bool focused = false;  // it has the keyboard focus
  bool xwayland = false;
  bool floating = false;
  bool overlay = false;     // an X11 dialog, utility or transient window
  bool scratchpad = false;  // hidden in the scratchpad
  int recency = 0;          // 0 for the window focused last, counting up to the one focused longest ago
  friend bool operator==(const SwayWindow&, const SwayWindow&) = default;
};

// The views in the tree's order; empty for a reply that is no tree. At most `kMostWindows` are read and
// the tree is walked no deeper than `kDeepest` levels: a reply beyond that is none of sway's.
inline constexpr std::size_t kMostWindows = 4096;
inline constexpr int kDeepest = 64;
[[nodiscard]] std::vector<SwayWindow> swayWindows(std::string_view tree);

}  // namespace quindle::platform::desktop::wayland
