// The icon a window carries in _NET_WM_ICON: a list of pictures, each a width, a height and that many
// 32-bit ARGB pixels, rows top down. The client writes it, so the list is read as untrusted input: a size
// that runs past the data, a zero or huge size, or a truncated list ends the reading at that picture and
// keeps the good ones before it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // width × height pixels
  friend bool operator==(const IconImage&, const IconImage&) = default;
};

// No side of an icon picture is longer than this; a list claiming more is malformed.
inline constexpr int kMaxIconSide = 1024;
// At most this many 32-bit items are read from a window: one picture of the largest size (4 MiB of pixels).
// A longer list is cut there; the whole pictures before the cut still count.
inline constexpr long kMaxIconItems = long{kMaxIconSide} * kMaxIconSide + 2;

// The picture best for drawing at `side` pixels: the smallest at least that large, else the largest.
// Nothing when no picture is well formed. `items` are the property's 32-bit values, one per element.
[[nodiscard]] std::optional<IconImage> pickIcon(std::span<const std::uint32_t> items, int side);

// The window's icon for drawing at `side` pixels; nothing for a gone window or one without an icon.
[[nodiscard]] std::optional<IconImage> windowIcon(const X11Connection& connection, WindowId window, int side);
// The icons of several windows, in their order, read in one round trip.
[[nodiscard]] std::vector<std::optional<IconImage>> windowIcons(const X11Connection& connection,
                                                                std::span<const WindowId> windows, int side);

// True when the window asks not to be listed among the running applications (_NET_WM_STATE_SKIP_TASKBAR).
[[nodiscard]] bool skipsTaskbar(const X11Connection& connection, WindowId window);

}  // namespace quindle::platform::desktop::x11
