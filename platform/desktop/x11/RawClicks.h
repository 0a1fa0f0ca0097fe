// Every press of the left or right pointer button anywhere on the display, seen through XInput2 raw
// button events on the root window: they take nothing from the window that receives the click, so a
// click outside a panel still reaches the application under the pointer. Each press is reported with
// the pointer's place at the moment it was read, in root coordinates (top left, y down).
//
// Thread rules: one thread owns it (the loop that watches fd()).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

struct RootPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const RootPoint&, const RootPoint&) = default;
};

class RawClicks {
 public:
  // Starts observing on `connection`; nullptr with `why` when its display has no XInput 2.
  [[nodiscard]] static std::unique_ptr<RawClicks> open(std::unique_ptr<X11Connection> connection, std::string& why);
  ~RawClicks();
  RawClicks(const RawClicks&) = delete;
  RawClicks& operator=(const RawClicks&) = delete;

  // The socket to watch; call read() whenever it is readable. -1 once the display is gone.
  [[nodiscard]] int fd() const { return connection_->fd(); }
  // The presses that have arrived since the last read, oldest first, without blocking.
  [[nodiscard]] std::vector<RootPoint> read();

 private:
  explicit RawClicks(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

  std::unique_ptr<X11Connection> connection_;
  int xiOpcode_ = 0;
};

}  // namespace quindle::platform::desktop::x11
