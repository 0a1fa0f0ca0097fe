#include "tests/desktop/support/VirtualPointer.h"

#include <wayland-client.h>

#include <chrono>
#include <thread>

#include "tests/desktop/support/WaylandClient.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace quindle::testsupport {

namespace {

constexpr std::uint32_t kButtonLeft = 0x110;  // BTN_LEFT

}  // namespace

std::unique_ptr<VirtualPointer> VirtualPointer::create(const TestDesktop& desktop, int width, int height,
                                                       std::string& why) {
  std::unique_ptr<VirtualPointer> p(new VirtualPointer);
  p->connection_ = connectTo(desktop, why);
  if (!p->connection_) return nullptr;
  p->manager_ =
      static_cast<zwlr_virtual_pointer_manager_v1*>(p->connection_->bind(zwlr_virtual_pointer_manager_v1_interface, 1));
  if (p->manager_ == nullptr) {
    why = "the compositor offers no virtual pointers";
    return nullptr;
  }
  p->pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(p->manager_, p->connection_->seat());
  p->width_ = width;
  p->height_ = height;
  if (!p->connection_->roundtrip()) {
    why = "the compositor refused a virtual pointer";
    return nullptr;
  }
  return p;
}

VirtualPointer::~VirtualPointer() {
  if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
  if (manager_ != nullptr) zwlr_virtual_pointer_manager_v1_destroy(manager_);
  if (connection_) connection_->roundtrip();
}

bool VirtualPointer::moveTo(int x, int y) {
  // In two motions, the last from one pixel to the right: XWayland places the motion that enters one of its
  // windows from another surface off by that motion's length (a mouse glides in small steps, this pointer
  // jumps), and a click there would land off by as much; a motion within the window puts the X pointer
  // where the compositor's is.
  const int beside = x + 1 < width_ ? x + 1 : x - 1;
  for (const int at : {beside, x}) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, time_++, static_cast<std::uint32_t>(at),
                                            static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(width_),
                                            static_cast<std::uint32_t>(height_));
    zwlr_virtual_pointer_v1_frame(pointer_);
    if (!connection_->roundtrip()) return false;
  }
  return true;
}

bool VirtualPointer::button(bool pressed) {
  zwlr_virtual_pointer_v1_button(pointer_, time_++, kButtonLeft,
                                 pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  return connection_->roundtrip();
}

bool VirtualPointer::click() {
  if (!button(true)) return false;
  // A user's click lasts a moment; a press and release in one frame some toolkits take as nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  return button(false);
}

}  // namespace quindle::testsupport
