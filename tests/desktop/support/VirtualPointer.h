// A mouse for the tests on headless sway, which has no input devices: a virtual pointer of the seat
// (wlr-virtual-pointer), moved to a place of the output and clicked as a user clicks. While it lives the
// seat has a pointer, so every client (XWayland too) gets pointer events as from a real mouse.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop/wayland/WaylandConnection.h"
#include "tests/desktop/support/TestDesktop.h"

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace quindle::testsupport {

class VirtualPointer {
 public:
  // A pointer on `desktop`'s compositor, whose output is `width` × `height`; nullptr with `why`.
  [[nodiscard]] static std::unique_ptr<VirtualPointer> create(const TestDesktop& desktop, int width, int height,
                                                              std::string& why);
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // Moves to (x, y) of the output, by way of (x + 1, y); true once the compositor has taken it.
  bool moveTo(int x, int y);
  // Presses and releases the left button where the pointer is.
  bool click();

 private:
  VirtualPointer() = default;
  bool button(bool pressed);

  std::unique_ptr<platform::desktop::wayland::WaylandConnection> connection_;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  unsigned time_ = 1;
};

}  // namespace quindle::testsupport
