#include "app/entry/launch/DisplayChoice.h"

#include <cstdlib>

#include "app/entry/launch/StartEnvironment.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::app {

bool asksForWayland(std::string_view platform) {
  const std::string_view first = platform.substr(0, platform.find(';'));
  return first.starts_with("wayland");
}

// Without an X display Qt is pointed at a platform that needs none, so that the application still runs; a
// user who asked for X11 explicitly gets an error instead of Qt's abort.
DisplayChoice DisplayChoice::choose() {
  DisplayChoice choice;
  if (const char* display = environmentValue("DISPLAY")) {
    std::string why;
    if (platform::desktop::x11::X11Connection::open(display, why)) {
      choice.x11 = true;
      choice.display = display;
      // In a Wayland session Qt would take its Wayland platform; the windows stay X11 ones on XWayland
      // (the field never takes the focus there), and the Wayland backends serve the rest. Desktops that set
      // QT_QPA_PLATFORM=wayland for every Qt program are overruled too: on Qt's Wayland platform the field
      // would be a toplevel that takes the keyboard at every recording.
      const char* asked = environmentValue("QT_QPA_PLATFORM");
      if (asked != nullptr && asksForWayland(asked)) choice.overridden = asked;
      if (asked == nullptr || !choice.overridden.empty()) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      return choice;
    }
  }
  const char* platform = environmentValue("QT_QPA_PLATFORM");
  if (platform == nullptr) {
    ::setenv("QT_QPA_PLATFORM", environmentValue("WAYLAND_DISPLAY") != nullptr ? "wayland" : "offscreen", 1);
  } else if (std::string_view(platform).starts_with("xcb")) {
    choice.error = environmentValue("DISPLAY") != nullptr
                       ? std::string("the X11 display \"") + environmentValue("DISPLAY") + "\" cannot be opened"
                       : std::string("no X11 display: DISPLAY is not set");
  }
  return choice;
}

}  // namespace quindle::app
