// The accessibility bus (AT-SPI over D-Bus) as an AccessibleTree: the application with a given process
// and its elements, read over a connection of the caller's own, so that a walk on a worker thread shares
// nothing with whatever else in the process talks to the bus.
//
// Thread rules: the objects returned belong to the thread that made them.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop/atspi/AccessibleTree.h"

namespace quindle::platform::desktop::atspi {

// Error numbers of WindowOrError from this tree.
inline constexpr int kNoBus = 1;          // the accessibility bus cannot be reached
inline constexpr int kNoApplication = 2;  // no application of that process on the bus
inline constexpr int kNoActiveWindow = 3;

// Connects to the accessibility bus of the session bus named by DBUS_SESSION_BUS_ADDRESS and finds the
// application with process id `pid`. Never nullptr: an application that cannot be found answers every
// window request with an error number.
[[nodiscard]] std::unique_ptr<Application> openApplication(int pid);

}  // namespace quindle::platform::desktop::atspi
