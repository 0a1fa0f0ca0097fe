// The part of a window that takes the pointer: the X Shape extension's input shape. A click on the rest of
// the window goes to whatever lies beneath it, as if the window were not there. The server never adapts
// an input shape to a new window size, so whoever sets one sets it again when the window changes size.
#pragma once

#include <optional>
#include <vector>

#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

// A rectangle of window coordinates, top-down.
struct ShapeRectangle {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ShapeRectangle&) const = default;
};

// Makes the union of `rectangles` the input shape of `window` (none: the window takes no clicks at all).
// False when the display has no Shape extension, the window is 0 or gone, or the connection is lost.
bool setInputShape(const X11Connection& connection, unsigned long window,
                   const std::vector<ShapeRectangle>& rectangles);

// The input shape of `window` as the server holds it (the whole window when none was set); nullopt when the
// display has no Shape extension, the window is gone or the connection is lost.
[[nodiscard]] std::optional<std::vector<ShapeRectangle>> inputShape(const X11Connection& connection,
                                                                    unsigned long window);

}  // namespace quindle::platform::desktop::x11
