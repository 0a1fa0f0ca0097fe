// Which Qt platform the application runs on, chosen before QApplication exists: X11 wherever an X display
// opens (XWayland included), else Wayland or off screen. Main thread, before Qt starts.
#pragma once

#include <string>
#include <string_view>

namespace quindle::app {

struct DisplayChoice {
  bool x11 = false;
  std::string display;
  std::string error;       // set when the user asked for X11 and none opens: the start ends with it
  std::string overridden;  // the session's QT_QPA_PLATFORM set aside for XWayland, to be logged

  // Sets QT_QPA_PLATFORM for the choice.
  [[nodiscard]] static DisplayChoice choose();
};

// Whether a QT_QPA_PLATFORM value ("wayland", "wayland-egl", "wayland;xcb", …) asks first for Qt's Wayland
// platform.
[[nodiscard]] bool asksForWayland(std::string_view platform);

}  // namespace quindle::app
