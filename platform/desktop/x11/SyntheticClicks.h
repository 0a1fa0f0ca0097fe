// The pointer through XTest: where it is, a left click at a place on the screen, and moving it. Used to
// put the keyboard focus into a field that does not take it through the accessibility bus.
//
// Thread rules: one thread owns an object and its connection.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

// A place on the screen in root coordinates (top left, y down).
struct PointerPlace {
  int x = 0;
  int y = 0;
  friend bool operator==(const PointerPlace&, const PointerPlace&) = default;
};

class SyntheticClicks {
 public:
  // Clicks on display `name` (":1"); nullptr with `why` when it does not open or has no XTEST.
  [[nodiscard]] static std::unique_ptr<SyntheticClicks> open(const std::string& name, std::string& why);
  SyntheticClicks(const SyntheticClicks&) = delete;
  SyntheticClicks& operator=(const SyntheticClicks&) = delete;

  // Where the pointer is; nothing when it is on another screen or the display has gone.
  [[nodiscard]] std::optional<PointerPlace> pointer() const;
  // Moves the pointer there and presses and releases the left button; false when the display has gone.
  bool click(PointerPlace at);
  bool moveTo(PointerPlace at);

 private:
  explicit SyntheticClicks(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

  std::unique_ptr<X11Connection> connection_;
};

}  // namespace quindle::platform::desktop::x11
