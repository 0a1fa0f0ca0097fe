// What a desktop's accessibility bus says of an application's hold on the keyboard: its windows in the
// active state and its elements in the focused state. Read through the application's own bus readers'
// calls on the desktop's buses, connected anew at each reading, so that one test process may ask several
// desktops (the AT-SPI helpers of Accessibility.h are bound to the first desktop they are asked of).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

struct BusFocus {
  std::vector<std::string> activeWindows;    // "<role number> «name»" of each window in the active state
  std::vector<std::string> focusedElements;  // the same of each showing element in the focused state
  [[nodiscard]] bool holdsKeyboard() const { return !activeWindows.empty() || !focusedElements.empty(); }
  [[nodiscard]] std::string describe() const;
};

// The reading for the application of process `pid` within `limit`; nullopt when the bus cannot be reached,
// does not answer in time or does not know the application.
[[nodiscard]] std::optional<BusFocus> busFocusOf(const TestDesktop& desktop, int pid,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10));

// Reads until `wanted` holds for a reading, within `timeout`; the last reading (nullopt when none was had).
[[nodiscard]] std::optional<BusFocus> waitForBusFocus(const TestDesktop& desktop, int pid,
                                                      bool (*wanted)(const BusFocus&),
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace quindle::testsupport
