// Our Wayland client on a test's sway desktop: a connection to its compositor, and running a tool while
// the connection's events are dispatched (a tool that pastes asks us for the text through them).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/wayland/WaylandConnection.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

// A connection to the desktop's compositor; nullptr with `why` filled.
[[nodiscard]] std::unique_ptr<platform::desktop::wayland::WaylandConnection> connectTo(const TestDesktop& desktop,
                                                                                       std::string& why);

// Runs `argv` on `desktop` like runOn, dispatching `connection`'s events until it ends.
ToolResult runDispatching(const TestDesktop& desktop, platform::desktop::wayland::WaylandConnection& connection,
                          const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Dispatches `connection`'s events for `duration`.
void dispatchFor(platform::desktop::wayland::WaylandConnection& connection, std::chrono::milliseconds duration);

}  // namespace quindle::testsupport
