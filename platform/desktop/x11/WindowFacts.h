// What listing the running applications asks of each managed window, read for all windows at once: one
// round trip to the server for the whole list, where reading property by property costs several a window.
// Each fact means what its single read in Ewmh.h and WindowIcon.h means. Thread rules: those of the
// connection.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

struct WindowFacts {
  WindowId window = 0;
  std::optional<int> pid;                  // windowPid
  bool normal = false;                     // isNormalWindow: false for a gone window
  bool skipsTaskbar = false;               // skipsTaskbar
  std::optional<WindowClass> windowClass;  // windowClass
  friend bool operator==(const WindowFacts&, const WindowFacts&) = default;
};

// The facts of each window, in the order given.
[[nodiscard]] std::vector<WindowFacts> windowFacts(const X11Connection& connection, std::span<const WindowId> windows);

}  // namespace quindle::platform::desktop::x11
