/*
 * Opens a Wayland connection to a test desktop and pumps its events from the calling thread,
 * either while a tool runs on a second thread or for a set time.
 */
#include "tests/desktop/support/WaylandClient.h"

#include <future>

namespace quindle::testsupport {

using platform::desktop::wayland::WaylandConnection;

std::unique_ptr<WaylandConnection> connectTo(const TestDesktop& desktop, std::string& why) {
  return WaylandConnection::open(desktop.wayland, why);
}

ToolResult runDispatching(const TestDesktop& desktop, WaylandConnection& connection,
                          const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  auto result = std::async(std::launch::async, [&] { return runOn(desktop, argv, timeout); });
  // The zero wait only polls; the time passes in dispatch, so requests the tool makes of this
  // connection are answered while it runs.
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    connection.dispatch(std::chrono::milliseconds(10));
  }
  return result.get();
}

void dispatchFor(WaylandConnection& connection, std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) connection.dispatch(std::chrono::milliseconds(10));
}

}  // namespace quindle::testsupport
