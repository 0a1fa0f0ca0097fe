// Owning handles for Xlib objects.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace quindle::platform::desktop::x11 {

// unique_ptr skips its deleter for null, so a failed XOpenDisplay never reaches XCloseDisplay.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// For blocks that Xlib allocates and expects back through XFree, not delete.
struct XFreeDeleter {
  void operator()(void* p) const { XFree(p); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

}  // namespace quindle::platform::desktop::x11
