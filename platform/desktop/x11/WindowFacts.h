// What listing the running applications asks of each managed window, read for all windows at once: one
// round trip to the server for the whole list, where reading property by property costs several a window.
// Each fact means what its single read in Ewmh.h and WindowIcon.h means. Thread rules: those of the
// connection.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/PropertyBatch.h"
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

// The atoms a window's replies are compared against.
struct FactAtoms {
  unsigned long normalType = 0;   // _NET_WM_WINDOW_TYPE_NORMAL
  unsigned long skipTaskbar = 0;  // _NET_WM_STATE_SKIP_TASKBAR
};

// The facts of one window from its replies to the reads of _NET_WM_PID, _NET_WM_WINDOW_TYPE,
// _NET_WM_STATE and WM_CLASS.
[[nodiscard]] WindowFacts factsFromReplies(WindowId window, const PropertyReply& pid, const PropertyReply& type,
                                           const PropertyReply& states, const PropertyReply& cls,
                                           const FactAtoms& atoms);

// The facts of each window, in the order given.
[[nodiscard]] std::vector<WindowFacts> windowFacts(const X11Connection& connection, std::span<const WindowId> windows);

}  // namespace quindle::platform::desktop::x11
