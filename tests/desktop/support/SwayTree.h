// The windows sway shows, as its IPC tree lists them (read with swaymsg): for the tests labelled
// "wayland", which ask the compositor, not the X server, which window is in front.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

struct SwayView {
  long id = 0;           // sway's container id ("[con_id=N]")
  std::string appId;     // a Wayland client's app id; empty for an X11 window
  std::string x11Class;  // an XWayland window's WM_CLASS class; empty for a Wayland client
  std::string name;      // the title
  int pid = 0;
  bool focused = false;
  bool floating = false;
  // The window's content (without sway's border and title), in the layout's coordinates, which are
  // XWayland's screen coordinates too.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Every view of the tree (tiled and floating), in the tree's order; empty when sway does not answer.
[[nodiscard]] std::vector<SwayView> swayViews(const TestDesktop& desktop);

// The windows sway manages for process `pid`.
[[nodiscard]] inline std::vector<SwayView> swayViewsOf(const TestDesktop& desktop, int pid) {
  std::vector<SwayView> own;
  for (const SwayView& v : swayViews(desktop)) {
    if (v.pid == pid) own.push_back(v);
  }
  return own;
}
// The view with the keyboard focus, or nullopt.
[[nodiscard]] std::optional<SwayView> focusedView(const TestDesktop& desktop);

}  // namespace quindle::testsupport
